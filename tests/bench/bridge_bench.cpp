// Round trip of a trivial command from a page in the real web view, through the whole bridge
// (invoke key, access rules of the real context, the command table), beside a bare WebKitGTK
// script-message echo in the same run and the same page. The page's clock is coarse (1 ms), so
// the host stamps each arrival: within a run of back-to-back calls, the time between two
// arrivals is one full round trip (answer to the page, the page's next call, its arrival).
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "context/context.h"
#include "src/command_table.h"
#include "webshell/builder.h"
#include "webshell/gtk/gtk_app.h"

using webshell::Json;
using Clock = std::chrono::steady_clock;

namespace {

const char* kPage = R"JS(
(async () => {
  const BLOCKS = %d, PER = 100;
  const echo = window.webkit.messageHandlers.bench_echo;
  const inv = window.__WEBSHELL__.invoke;
  for (let i = 0; i < 500; i++) { await inv("tts_available", {}); await echo.postMessage("warm"); }
  // Interleaved in blocks, so that machine noise hits both alike.
  for (let b = 0; b < BLOCKS; b++) {
    await echo.postMessage("shell-block");
    for (let i = 0; i <= PER; i++) await inv("tts_available", {});
    await echo.postMessage("bare-block");
    for (let i = 0; i <= PER; i++) await echo.postMessage("x");
  }
  window.webkit.messageHandlers.bench_report.postMessage("done");
})();
)JS";

enum class Phase { warm, shell, bare };
Phase g_phase = Phase::warm;
Clock::time_point g_last;
bool g_have_last = false;
std::vector<double> g_shell, g_bare;

void stamp(Phase phase) {
  auto now = Clock::now();
  if (g_phase == phase && g_have_last) {
    double us = std::chrono::duration<double, std::micro>(now - g_last).count();
    (phase == Phase::shell ? g_shell : g_bare).push_back(us);
  }
  g_last = now;
  g_have_last = g_phase == phase;
}

struct Stats {
  double median, p99, mean;
};
Stats stats(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  double sum = 0;
  for (double x : xs) sum += x;
  auto at = [&](double q) { return xs[std::min(xs.size() - 1, static_cast<size_t>(q * xs.size()))]; };
  return {at(0.5), at(0.99), sum / xs.size()};
}

gboolean echo_reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(value);
  std::string_view t(text);
  if (t == "shell-block") g_phase = Phase::shell, g_have_last = false;
  else if (t == "bare-block") g_phase = Phase::bare, g_have_last = false;
  else if (t == "x") stamp(Phase::bare);
  g_free(text);
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

void print_report(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  Stats s = stats(g_shell), b = stats(g_bare);
  std::printf("bridge round trip, %zu shell calls and %zu bare echoes (microseconds)\n", g_shell.size(), g_bare.size());
  std::printf("  shell command (tts_available): median %8.1f  p99 %8.1f  mean %8.1f\n", s.median, s.p99, s.mean);
  std::printf("  bare WebKitGTK echo:           median %8.1f  p99 %8.1f  mean %8.1f\n", b.median, b.p99, b.mean);
  std::printf("  ratio shell/bare: median %.2f  p99 %.2f\n", s.median / b.median, s.p99 / b.p99);
  std::fflush(stdout);
  std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 10000;
  int blocks = std::max(1, calls / 100);
  auto context = context::generate_context();
  if (!context) {
    std::fprintf(stderr, "context: %s\n", context.error().c_str());
    return 1;
  }
  webshell::Builder builder;
  builder.invoke_handler([](webshell::InvokeMessage& m) {
    if (m.command == "tts_available") stamp(Phase::shell);
    return shell::dispatch_command(m);
  });
  builder.setup([blocks](webshell::App& app) -> webshell::Status {
    webshell::WindowSettings s;
    s.label = "main";
    s.url = "/index.html";
    s.app_asset = true;
    char script[4096];
    std::snprintf(script, sizeof script, kPage, blocks);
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
