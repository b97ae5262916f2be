#pragma once
// The layer's local scheme, which serves the application's embedded front-end.
#include <webkit2/webkit2.h>

namespace webshell::gtk {

class GtkApp;

// Serves `app`'s assets from now on; registers the scheme on the first call in the process.
void serve_assets(WebKitWebContext* web_context, GtkApp* app);
// Stops serving `app`'s assets, if it is the one served.
void stop_serving_assets(GtkApp* app);

}  // namespace webshell::gtk
