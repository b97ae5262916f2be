#include "src/signin_watch.h"

#include <cstdlib>
#include <memory>
#include <thread>

#include "shared-signin/src/log.h"
#include "shared-signin/src/signin_dir.h"
#include "shared-signin/src/signin_start.h"
#include "shared-signin/src/signout_marker.h"
#include "url/url.h"

namespace shell {
namespace {

// Claims a marker newer than the last seen one; the thread and the focus listener may check at
// the same time, and only one of them acts on a given sign-out. A mark that the clock has since
// fallen far behind counts as none, or it would hide every sign-out until the clock catches up.
bool claim(std::int64_t marker) {
  auto& seen = signin::last_seen_signout();
  std::int64_t last = seen.load();
  while (marker > signin::believable_marker(last))
    if (seen.compare_exchange_weak(last, marker)) return true;
  return false;
}

}  // namespace

bool check_signed_out_elsewhere(WatchState& state) {
  const std::int64_t marker = signin::read_signed_out_at(signin::signin_dir());
  if (claim(marker)) {
    signin::log("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    (void)state.window->clear_all_browsing_data();
    if (auto start = url::parse(state.start_address)) return state.window->navigate(start->href()).has_value();
  }
  // Reading the address tells whether the web view is still there.
  return state.window->url().has_value();
}

void watch_signed_out_elsewhere(WatchState state, std::chrono::milliseconds interval) {
  do std::this_thread::sleep_for(interval);
  while (check_signed_out_elsewhere(state));
}

void start_signed_out_watch(const webshell::Window& window, const std::string& start_address) {
  // The listener lives in the window's own handler list: a weak handle keeps it from owning it.
  std::weak_ptr<webshell::WindowHandle> weak = window;
  window->on_focus_changed([weak, start_address](bool focused) {
    if (!focused) return;
    if (auto w = weak.lock()) {
      WatchState state{std::move(w), start_address};
      (void)check_signed_out_elsewhere(state);
    }
  });
  try {
    std::thread(watch_signed_out_elsewhere, WatchState{window, start_address}, kWatchInterval).detach();
  } catch (...) {
    std::abort();
  }
}

}  // namespace shell
