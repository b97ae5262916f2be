// The app plugin: the application's identity as configured, and listeners of
// application events. This layer emits no application events of its own, so listeners
// are only kept until the page removes them or its window goes.
#include "webshell/gtk/gtk_app.h"
#include "webshell/gtk/plugin_args.h"
#include "webshell/version.h"

namespace webshell::gtk {

namespace {

void register_listener(InvokeMessage& m) {
  auto event = args::required_string(m, "register_listener", "event");
  if (args::failed(m, event)) return;
  auto id = args::required_integer(m, "register_listener", "handler");
  if (args::failed(m, id)) return;
  static_cast<NativeWindow*>(m.window.get())->app_listeners[*event].insert(*id);
  m.resolver->resolve(nullptr);
}

void remove_listener(InvokeMessage& m) {
  auto event = args::required_string(m, "remove_listener", "event");
  if (args::failed(m, event)) return;
  auto id = args::required_integer(m, "remove_listener", "id");
  if (args::failed(m, id)) return;
  auto& listeners = static_cast<NativeWindow*>(m.window.get())->app_listeners;
  auto it = listeners.find(*event);
  // Like unlisten: removing a listener that is not there is no error.
  if (it != listeners.end()) {
    it->second.erase(*id);
    if (it->second.empty()) listeners.erase(it);
  }
  m.resolver->resolve(nullptr);
}

}  // namespace

void add_app_plugin(PluginTable& table) {
  table["plugin:app|name"] = [](InvokeMessage& m) { m.resolver->resolve(m.app->context().config.product_name); };
  table["plugin:app|version"] = [](InvokeMessage& m) { m.resolver->resolve(m.app->context().config.version); };
  table["plugin:app|identifier"] = [](InvokeMessage& m) { m.resolver->resolve(m.app->context().config.identifier); };
  // Run from a build tree, not from an installed package: no bundle type to report.
  table["plugin:app|bundle_type"] = [](InvokeMessage& m) { m.resolver->resolve(nullptr); };
  table["plugin:app|framework_version"] = [](InvokeMessage& m) { m.resolver->resolve(std::string(kLayerVersion)); };
  table["plugin:app|supports_multiple_windows"] = [](InvokeMessage& m) { m.resolver->resolve(true); };
  table["plugin:app|register_listener"] = register_listener;
  table["plugin:app|remove_listener"] = remove_listener;
}

}  // namespace webshell::gtk
