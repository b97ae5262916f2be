// The event plugin: pages register listeners and emit events to each other.
#include "webshell/gtk/gtk_app.h"

namespace webshell::gtk {

namespace {

std::optional<std::string> string_arg(const InvokeMessage& m, const char* key) {
  const Json& args = m.body.json;
  if (m.body.raw || !args.contains(key) || !args[key].is_string()) return std::nullopt;
  return args[key].get<std::string>();
}

std::optional<long long> id_arg(const InvokeMessage& m, const char* key) {
  const Json& args = m.body.json;
  if (m.body.raw || !args.contains(key) || !args[key].is_number_integer()) return std::nullopt;
  return args[key].get<long long>();
}

void listen(InvokeMessage& m) {
  auto event = string_arg(m, "event");
  auto id = id_arg(m, "handler");
  if (!event || !id) {
    m.resolver->reject("invalid args for command listen: `event` (string) and `handler` (integer) are required");
    return;
  }
  auto* w = static_cast<NativeWindow*>(m.window.get());
  w->listeners[*event][m.document].insert(*id);
  m.resolver->resolve(*id);
}

void unlisten(InvokeMessage& m) {
  auto event = string_arg(m, "event");
  auto id = id_arg(m, "eventId");
  if (!event || !id) {
    m.resolver->reject("invalid args for command unlisten: `event` (string) and `eventId` (integer) are required");
    return;
  }
  auto* w = static_cast<NativeWindow*>(m.window.get());
  auto it = w->listeners.find(*event);
  if (it != w->listeners.end()) {
    auto doc = it->second.find(m.document);
    if (doc != it->second.end()) doc->second.erase(*id);
  }
  m.resolver->resolve(nullptr);
}

void emit(InvokeMessage& m) {
  auto event = string_arg(m, "event");
  if (!event) {
    m.resolver->reject("invalid args for command emit: `event` (string) is required");
    return;
  }
  Json payload = m.body.json.contains("payload") ? m.body.json["payload"] : Json();
  auto r = m.app->emit(*event, payload);
  if (r) m.resolver->resolve(nullptr);
  else m.resolver->reject(r.error());
}

void emit_to(InvokeMessage& m) {
  auto event = string_arg(m, "event");
  if (!event) {
    m.resolver->reject("invalid args for command emit_to: `event` (string) is required");
    return;
  }
  const Json& target = m.body.json.contains("target") ? m.body.json["target"] : Json();
  std::string label = target.is_string() ? target.get<std::string>()
                      : target.is_object() && target.contains("label") && target["label"].is_string()
                          ? target["label"].get<std::string>()
                          : "";
  Json payload = m.body.json.contains("payload") ? m.body.json["payload"] : Json();
  auto window = m.app->get_window(label);
  if (!window) {
    m.resolver->resolve(nullptr);  // no such target: nobody hears it
    return;
  }
  static_cast<NativeWindow*>(window->get())
      ->deliver_event(*event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
  m.resolver->resolve(nullptr);
}

}  // namespace

void add_event_plugin(PluginTable& table) {
  table["plugin:event|listen"] = listen;
  table["plugin:event|unlisten"] = unlisten;
  table["plugin:event|emit"] = emit;
  table["plugin:event|emit_to"] = emit_to;
}

}  // namespace webshell::gtk
