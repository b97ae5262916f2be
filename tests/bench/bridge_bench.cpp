// Round trip of a trivial command from a page in the real web view, through the whole bridge
// (invoke key, access rules of the real context, the command table), beside a bare WebKitGTK
// script-message echo measured in the same run and the same page.
#include <glib.h>

#include <cstdio>
#include <cstdlib>

#include "context/context.h"
#include "src/command_table.h"
#include "webshell/builder.h"
#include "webshell/gtk/gtk_app.h"

using webshell::Json;

namespace {

const char* kPage = R"JS(
(async () => {
  const N = %d, WARM = 500;
  const stats = (xs) => {
    xs.sort((a, b) => a - b);
    const at = (q) => xs[Math.min(xs.length - 1, Math.floor(q * xs.length))];
    return {median_us: at(0.5) * 1000, p99_us: at(0.99) * 1000, mean_us: xs.reduce((a, b) => a + b, 0) / xs.length * 1000};
  };
  const echo = window.webkit.messageHandlers.bench_echo;
  const inv = window.__WEBSHELL__.invoke;
  const shell = [], bare = [];
  for (let i = 0; i < WARM; i++) { await inv("tts_available", {}); await echo.postMessage("x"); }
  // Interleaved in blocks, so that machine noise hits both alike.
  for (let b = 0; b < N / 100; b++) {
    for (let i = 0; i < 100; i++) { const t = performance.now(); await inv("tts_available", {}); shell.push(performance.now() - t); }
    for (let i = 0; i < 100; i++) { const t = performance.now(); await echo.postMessage("x"); bare.push(performance.now() - t); }
  }
  window.webkit.messageHandlers.bench_report.postMessage(JSON.stringify({calls: N, shell: stats(shell), bare: stats(bare)}));
})();
)JS";

void print_report(WebKitUserContentManager*, JSCValue* value, gpointer) {
  char* text = jsc_value_to_string(value);
  Json r = Json::parse(text, nullptr, false);
  g_free(text);
  double ratio_median = r["shell"]["median_us"].get<double>() / r["bare"]["median_us"].get<double>();
  double ratio_p99 = r["shell"]["p99_us"].get<double>() / r["bare"]["p99_us"].get<double>();
  std::printf("bridge round trip over %d calls (microseconds)\n", r["calls"].get<int>());
  std::printf("  shell command (tts_available): median %8.1f  p99 %8.1f  mean %8.1f\n", r["shell"]["median_us"].get<double>(),
              r["shell"]["p99_us"].get<double>(), r["shell"]["mean_us"].get<double>());
  std::printf("  bare WebKitGTK echo:           median %8.1f  p99 %8.1f  mean %8.1f\n", r["bare"]["median_us"].get<double>(),
              r["bare"]["p99_us"].get<double>(), r["bare"]["mean_us"].get<double>());
  std::printf("  ratio shell/bare: median %.2f  p99 %.2f\n", ratio_median, ratio_p99);
  std::fflush(stdout);
  std::exit(0);
}

gboolean echo_reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 10000;
  if (calls < 100) calls = 100;
  auto context = context::generate_context();
  if (!context) {
    std::fprintf(stderr, "context: %s\n", context.error().c_str());
    return 1;
  }
  webshell::Builder builder;
  builder.invoke_handler(shell::dispatch_command);
  builder.setup([calls](webshell::App& app) -> webshell::Status {
    webshell::WindowSettings s;
    s.label = "main";
    s.url = "/index.html";
    s.app_asset = true;
    char script[4096];
    std::snprintf(script, sizeof script, kPage, calls);
    s.init_scripts.push_back(script);
    auto w = app->create_window(s);
    if (!w) return std::unexpected(w.error());
    // The bare echo sits on the same web view, beside the bridge's own channel.
    auto* native = static_cast<webshell::gtk::NativeWindow*>(w->get());
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(native->native_webview());
    g_signal_connect(content, "script-message-with-reply-received::bench_echo", G_CALLBACK(echo_reply), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench_echo", nullptr);
    g_signal_connect(content, "script-message-received::bench_report", G_CALLBACK(print_report), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "bench_report");
    return {};
  });
  auto app = builder.build(std::move(*context));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  g_timeout_add_seconds(600, [](gpointer) -> gboolean { std::exit(2); }, nullptr);
  return app->run();
}
