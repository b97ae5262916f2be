// The application: what it holds for its windows (context, runtime, plugins, the invoke key and
// the scripts given to every page), its start and its end, and events to every page.
#include "webshell/gtk/gtk_app.h"

#include <thread>

#include "webshell/gtk/asset_scheme.h"
#include "webshell/gtk/invoke_key.h"
#include "webshell/main_thread.h"
#include "webshell/page_api.h"

namespace webshell::gtk {

GtkApp::GtkApp(Context context, InvokeHandler handler, std::optional<TestTrust> trust, bool trace)
    : context_(std::move(context)),
      handler_(std::move(handler)),
      trust_(std::move(trust)),
      trace_(trace),
      runtime_(std::max(4u, std::thread::hardware_concurrency()), 16),
      invoke_key_(new_invoke_key()),
      page_api_(webshell::page_api_script()),
      bridge_(webshell::bridge_script() + "(" + Json(invoke_key_).dump() + ");") {
  add_core_plugins(plugins_);
}

GtkApp::~GtkApp() {
  stop_serving_assets(this);
  // Windows still open when the loop ended go with the application: their widgets'
  // signal handlers point at window objects that die with it.
  if (on_main_thread()) {
    auto open = windows_;
    for (const auto& w : open)
      if (w->alive()) gtk_widget_destroy(GTK_WIDGET(w->native_window()));
  }
  runtime_.shutdown();
}

std::expected<void, std::string> GtkApp::init() {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("failed to initialise GTK (no display?)");
  web_context_ = webkit_web_context_get_default();
  serve_assets(web_context_, this);
  allow_test_certificate();
  return {};
}

Status GtkApp::emit(std::string_view event, const Json& payload) {
  auto self = this->self();
  std::string name(event);
  std::string data = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  post_to_main([self, name, data] {
    for (const auto& w : self->windows_) w->deliver_event(name, data);
  });
  return {};
}

}  // namespace webshell::gtk
