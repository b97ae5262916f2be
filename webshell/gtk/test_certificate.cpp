// Trust of the one test certificate that the e2e variant accepts for its fixture's hosts.
#include "webshell/gtk/gtk_app.h"

namespace webshell::gtk {

GTlsCertificate* GtkApp::read_test_certificate() const {
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_file(trust_->certificate_file.c_str(), &error);
  g_clear_error(&error);
  return cert;
}

bool GtkApp::accepts_test_certificate(GTlsCertificate* cert, const std::string& host) {
  if (!trust_ || !cert) return false;
  bool listed = false;
  for (const auto& h : trust_->hosts) listed |= (h == host);
  if (!listed) return false;
  // Read afresh: the fixture may have made its certificate after the shell started.
  GTlsCertificate* expected = read_test_certificate();
  if (!expected) return false;
  bool same = g_tls_certificate_is_same(expected, cert);
  g_object_unref(expected);
  return same;
}

void GtkApp::allow_test_certificate() {
  if (!trust_) return;
  // Known before the first load, the certificate needs no refused attempt and reload; one made
  // later is still taken when a load meets it.
  GTlsCertificate* cert = read_test_certificate();
  if (!cert) return;
  for (const auto& host : trust_->hosts) webkit_web_context_allow_tls_certificate_for_host(web_context_, cert, host.c_str());
  g_object_unref(cert);
}

}  // namespace webshell::gtk
