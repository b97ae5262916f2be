#pragma once
// Signals from the application's own page: show the window (the gate) and "ready".
#include <expected>
#include <string>

#include "webshell/invoke.h"
#include "webshell/window.h"

namespace shell {

// Both make the calling window visible; neither focuses, resizes nor navigates it.
std::expected<void, std::string> gate_open(webshell::WindowHandle& window);
std::expected<void, std::string> gate_show(webshell::WindowHandle& window);
// Only checks that the caller is the own page.
std::expected<void, std::string> app_ready(webshell::WindowHandle& window);

void cmd_kelvo_gate_open(webshell::InvokeMessage& m);
void cmd_kelvo_gate_show(webshell::InvokeMessage& m);
void cmd_kelvo_app_ready(webshell::InvokeMessage& m);

}  // namespace shell
