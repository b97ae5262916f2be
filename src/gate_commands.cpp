#include "src/gate_commands.h"

#include "src/own_page.h"
#include "src/args.h"

namespace shell {

namespace {

using args::answer;
std::expected<void, std::string> show_own_window(webshell::WindowHandle& window) {
  if (!is_own_page(window)) return std::unexpected("gate: not the application's own page");
  return window.show();
}

}  // namespace

std::expected<void, std::string> gate_open(webshell::WindowHandle& window) { return show_own_window(window); }

std::expected<void, std::string> gate_show(webshell::WindowHandle& window) { return show_own_window(window); }

std::expected<void, std::string> app_ready(webshell::WindowHandle& window) {
  if (!is_own_page(window)) return std::unexpected("ready: not the application's own page");
  return {};
}

void cmd_kelvo_gate_open(webshell::InvokeMessage& m) { answer(m, gate_open(*m.window)); }
void cmd_kelvo_gate_show(webshell::InvokeMessage& m) { answer(m, gate_show(*m.window)); }
void cmd_kelvo_app_ready(webshell::InvokeMessage& m) { answer(m, app_ready(*m.window)); }

}  // namespace shell
