#include "webshell/gtk/page_reply.h"

#include "webshell/main_thread.h"

namespace webshell::gtk {

GtkResolver::GtkResolver(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

GtkResolver::~GtkResolver() {
  // Released on the main thread, where WebKit objects live.
  auto* reply = reply_;
  auto* context = context_;
  auto release = [reply, context] {
    if (reply) webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
  if (on_main_thread()) release();
  else post_to_main(release);
}

void GtkResolver::send(bool ok, Json value) {
  Json envelope = {{"ok", ok}, {ok ? "value" : "error", std::move(value)}};
  std::string text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
  auto deliver = [this, text = std::move(text)] {
    JSCValue* v = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, v);
    g_object_unref(v);
  };
  // Once the loop has ended the page is gone; its late answer is dropped.
  (void)run_on_main(deliver);
}

}  // namespace webshell::gtk
