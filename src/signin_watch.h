#pragma once
// The signed-out-elsewhere watch: when another program of the maker signs out, this shell's
// pages are signed out too (cookies cleared, the start address reloaded).
#include <chrono>
#include <string>

#include "webshell/window.h"

namespace shell {

struct WatchState {
  webshell::Window window;  // the main window with its web view
  std::string start_address;
};

inline constexpr std::chrono::milliseconds kWatchInterval{1500};

// One check; true to keep watching, false once the web view no longer answers.
bool check_signed_out_elsewhere(WatchState& state);

// The watch thread's body: a check every `interval`, until a check gives false.
void watch_signed_out_elsewhere(WatchState state, std::chrono::milliseconds interval = kWatchInterval);

// Registers the focus listener on the main window and starts the watch thread; a thread that
// cannot be started ends the process.
void start_signed_out_watch(const webshell::Window& window, const std::string& start_address);

}  // namespace shell
