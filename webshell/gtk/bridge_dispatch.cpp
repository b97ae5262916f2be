// The bridge's native end: the checks that a script message passes before a command runs (the
// invoke key, the message's shape, the calling document's origin, the access rules), and the
// dispatch to the layer's plugins or the application's handler.
#include "url/url.h"
#include "webshell/gtk/base64.h"
#include "webshell/gtk/gtk_app.h"
#include "webshell/gtk/invoke_key.h"
#include "webshell/gtk/page_reply.h"

namespace webshell::gtk {

namespace {
// The page names its own address in each call; a call from a document that is no longer the
// one shown (queued before a navigation committed) does not match the web view's address.
bool same_document_origin(const std::string& shown, const std::string& page_href) {
  if (shown == page_href) return true;
  auto a = url::parse(shown);
  auto b = url::parse(page_href);
  if (!a || !b) return false;
  return a->scheme == b->scheme && a->host == b->host && a->port == b->port;
}
}  // namespace

bool GtkApp::admits(NativeWindow& window, std::string_view key) const {
  std::string uri = window.current_uri();
  bool local = uri.starts_with(std::string(kLocalOrigin) + "/") || uri == kLocalOrigin;
  std::string label = window.label();
  std::string webview_label = window.webview_label();
  CallSite site{key, label, webview_label, uri, local};
  return context_.access && context_.access->allows(site);
}

void GtkApp::dispatch(const std::shared_ptr<NativeWindow>& window, std::string command, InvokeBody body,
                      const std::string& page_href, std::string document, std::shared_ptr<Resolver> resolver) {
  if (!same_document_origin(window->current_uri(), page_href) || !admits(*window, command)) {
    resolver->reject("Command " + command + " not allowed by ACL");
    return;
  }
  InvokeMessage message{std::move(command), std::move(body), window, self(), resolver, std::move(document)};
  if (message.command.starts_with("plugin:")) {
    auto it = plugins_.find(message.command);
    if (it == plugins_.end()) {
      resolver->reject("Command " + message.command + " not found");
      return;
    }
    it->second(message);
    return;
  }
  std::string name = message.command;
  if (!handler_ || !handler_(message)) resolver->reject("Command " + name + " not found");
}

gboolean NativeWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  if (!self->alive() || !jsc_value_is_string(value)) return TRUE;
  // WebKit drops its shared script context after a quiet spell and builds a new one for the next
  // message; the bridge keeps the first for the life of the process (its teardown inside the
  // engine also upsets the sanitizers' type checks).
  static JSCContext* kept = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  (void)kept;
  char* text = jsc_value_to_string(value);
  Json message = Json::parse(text ? text : "", nullptr, false);
  g_free(text);
  // Only the bridge's end in the top document's own script world holds the key and can reach
  // this handler; its message names the document's address as that world sees it, and carries
  // the page API's call as text. Anything else is dropped unanswered.
  if (!message.is_object() || !message["key"].is_string() ||
      !same_key(message["key"].get<std::string>(), self->app_->invoke_key()) || !message["href"].is_string() ||
      !message["doc"].is_string() || !message["call"].is_string()) {
    self->hold_unanswered(reply);
    return TRUE;
  }
  Json call = Json::parse(message["call"].get<std::string>(), nullptr, false);
  if (!call.is_object() || !call["cmd"].is_string()) {
    self->hold_unanswered(reply);
    return TRUE;
  }
  InvokeBody body;
  const Json& b = call["body"];
  if (b.is_object() && b.contains("raw") && b["raw"].is_string()) {
    auto bytes = decode_base64(b["raw"].get<std::string>());
    if (!bytes) {
      self->hold_unanswered(reply);
      return TRUE;
    }
    body.raw = true;
    body.bytes = std::move(*bytes);
  } else if (b.is_object() && b.contains("json") && b["json"].is_object()) {
    body.json = b["json"];
  }
  auto resolver = std::make_shared<GtkResolver>(reply, jsc_value_get_context(value));
  self->app_->dispatch(self->shared_from_this(), call["cmd"].get<std::string>(), std::move(body),
                       message["href"].get<std::string>(), message["doc"].get<std::string>(), resolver);
  return TRUE;
}

}  // namespace webshell::gtk
