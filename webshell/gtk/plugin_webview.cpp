// The webview plugin: the web views (one per window here), their place in the window in
// physical pixels, and the developer tools toggle.
#include "webshell/gtk/gtk_app.h"
#include "webshell/gtk/plugin_args.h"

namespace webshell::gtk {

namespace {

// The web view named by `label`, or the caller's.
std::shared_ptr<NativeWindow> target(InvokeMessage& m, const char* command) {
  auto label = args::optional_string(m, command, "label");
  if (args::failed(m, label)) return nullptr;
  if (!*label) {
    auto w = std::static_pointer_cast<NativeWindow>(m.window);
    if (w->alive()) return w;
    m.resolver->reject(std::string(command) + ": window closed");
    return nullptr;
  }
  for (const auto& window : m.app->windows())
    if (window->webview_label() == **label) return std::static_pointer_cast<NativeWindow>(window);
  m.resolver->reject(std::string(command) + ": no web view labelled `" + **label + "`");
  return nullptr;
}

int scale_of(WebKitWebView* view) { return gtk_widget_get_scale_factor(GTK_WIDGET(view)); }

void get_all_webviews(InvokeMessage& m) {
  Json out = Json::array();
  for (const auto& w : m.app->windows()) out.push_back({{"label", w->webview_label()}, {"windowLabel", w->label()}});
  m.resolver->resolve(out);
}

void webview_position(InvokeMessage& m) {
  auto w = target(m, "webview_position");
  if (!w) return;
  GtkWidget* view = GTK_WIDGET(w->native_webview());
  int x = 0, y = 0;
  if (!gtk_widget_translate_coordinates(view, GTK_WIDGET(w->native_window()), 0, 0, &x, &y)) {
    GtkAllocation a;
    gtk_widget_get_allocation(view, &a);
    x = a.x;
    y = a.y;
  }
  int s = scale_of(w->native_webview());
  m.resolver->resolve({{"x", x * s}, {"y", y * s}});
}

void webview_size(InvokeMessage& m) {
  auto w = target(m, "webview_size");
  if (!w) return;
  GtkWidget* view = GTK_WIDGET(w->native_webview());
  int s = scale_of(w->native_webview());
  m.resolver->resolve(
      {{"width", gtk_widget_get_allocated_width(view) * s}, {"height", gtk_widget_get_allocated_height(view) * s}});
}

// Opens the inspector of the calling web view, or closes it when it is open. Developer
// extras stay off until a page asks for the tools.
void internal_toggle_devtools(InvokeMessage& m) {
  auto w = std::static_pointer_cast<NativeWindow>(m.window);
  if (!w->alive()) {
    m.resolver->reject("internal_toggle_devtools: window closed");
    return;
  }
  WebKitWebView* view = w->native_webview();
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
  else webkit_web_inspector_show(inspector);
  m.resolver->resolve(nullptr);
}

}  // namespace

void add_webview_plugin(PluginTable& table) {
  table["plugin:webview|get_all_webviews"] = get_all_webviews;
  table["plugin:webview|webview_position"] = webview_position;
  table["plugin:webview|webview_size"] = webview_size;
  table["plugin:webview|internal_toggle_devtools"] = internal_toggle_devtools;
}

}  // namespace webshell::gtk
