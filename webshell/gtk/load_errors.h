#pragma once
// Load failures in WebView2's web error status numbering, which the navigation handlers see.
#include <gio/gio.h>

namespace webshell::gtk {

// A network, TLS or engine error of a failed load; 0 when it has no number of its own.
int web_error_status(const GError* error);
// A certificate refused for the load: the first of its faults that has a number.
int tls_error_status(GTlsCertificateFlags flags);

}  // namespace webshell::gtk
