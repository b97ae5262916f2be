/*
 * Turns GLib errors and certificate flags into one status number. An error's code means something
 * only within its domain, so the domain name is matched first and the code second. Errors that
 * match nothing give 0, while certificate flags end in 5, the number also given to errors of the
 * GLib TLS domain.
 */
#include "webshell/gtk/load_errors.h"

#include <webkit2/webkit2.h>

#include <string_view>

namespace webshell::gtk {

int web_error_status(const GError* error) {
  if (!error) return 0;
  std::string_view domain = g_quark_to_string(error->domain);
  int code = error->code;
  if (domain == "g-resolver-error-quark") return 13;
  if (domain == "g-io-error-quark") {
    switch (code) {
      case G_IO_ERROR_CONNECTION_REFUSED: return 12;
      case G_IO_ERROR_TIMED_OUT: return 7;
      case G_IO_ERROR_CANCELLED: return 14;
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE: return 6;
      case G_IO_ERROR_CONNECTION_CLOSED: return 11;
      case G_IO_ERROR_NOT_CONNECTED: return 12;
      case G_IO_ERROR_PROXY_AUTH_FAILED:
      case G_IO_ERROR_PROXY_NEED_AUTH: return 18;
      case G_IO_ERROR_PROXY_FAILED: return 12;
      default: return 0;
    }
  }
  if (domain == "g-tls-error-quark") return 5;
  if (domain == "WebKitNetworkError") {
    if (code == WEBKIT_NETWORK_ERROR_CANCELLED) return 14;
    return 0;
  }
  if (domain == "WebKitPolicyError") {
    // A response that became a download interrupts the load; that counts as cancelled.
    if (code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) return 14;
    return 0;
  }
  if (domain == "soup-session-error-quark") return 8;
  return 0;
}

int tls_error_status(GTlsCertificateFlags flags) {
  // Several flags can be set at once and the order of the tests decides: a certificate both
  // expired and issued for another host gives 1, not 2.
  if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY) return 1;
  if (flags & G_TLS_CERTIFICATE_EXPIRED) return 2;
  if (flags & G_TLS_CERTIFICATE_REVOKED) return 4;
  return 5;
}

}  // namespace webshell::gtk
