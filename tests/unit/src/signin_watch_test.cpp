// The signed-out-elsewhere watch: a newer sign-out marker clears the main view and reloads the
// start address once; anything else leaves it alone; a closed window ends the thread.
#include "src/signin_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "shared-signin/src/signin_dir.h"
#include "shared-signin/src/signin_start.h"
#include "shared-signin/src/signout_marker.h"
#include "src/start_address.h"
#include "tests/unit/shared-signin/test_support.h"
#include "webshell/testing/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::EnvGuard;
using webshell::testing::TestWindow;

const std::string kLine = "[kelvo-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall\n";

class Watch : public ::testing::Test {
 protected:
  // The last seen sign-out lives outside the fixture and keeps what the test before left in it, so
  // each test first puts it back to 1000; the markers written below are older or newer than that
  // number.
  void SetUp() override {
    fs::create_directories(dir.path() / "signin");
    signin::last_seen_signout() = 1000;
  }
  void mark(const std::string& text) { testing_support::write_file(dir.path() / "signin" / "signed-out-at", text); }
  // The comparison is exact and ordered: the clear must come before the navigation, and a second
  // wipe would double the list and fail.
  std::vector<std::string> wiped() const {
    return {"clear-browsing-data", "navigate " + shell::builtin_start_address()};
  }
  // One check; gives its result and what it logged.
  std::pair<bool, std::string> check() {
    ::testing::internal::CaptureStderr();
    bool keep = shell::check_signed_out_elsewhere(state);
    return {keep, ::testing::internal::GetCapturedStderr()};
  }

  testing_support::TempDir dir;
  // Built after `dir`, whose path it reads, so the two must keep this order of declaration.
  EnvGuard where{"KELVO_SIGNIN_DIR", (dir.path() / "signin").string()};
  std::shared_ptr<TestWindow> window = std::make_shared<TestWindow>("main", shell::builtin_start_address());
  shell::WatchState state{window, shell::builtin_start_address()};
};

TEST_F(Watch, OnlyANewerMarkerWipesTheViewAndItDoesSoOnce) {
  // Equal, older, unreadable and missing markers change nothing.
  for (const char* text : {"1000\n", "999\n", "-5\n", "12ab\n", ""}) {
    mark(text);
    EXPECT_EQ(check(), std::make_pair(true, std::string())) << text;
  }
  fs::remove(dir.path() / "signin" / "signed-out-at");
  EXPECT_EQ(check(), std::make_pair(true, std::string()));
  EXPECT_TRUE(window->calls().empty());

  // The smallest newer value, 1001 against 1000, with blanks around the number that the reader has
  // to accept.
  mark(" 1001 \n");
  EXPECT_EQ(check(), std::make_pair(true, kLine));
  EXPECT_EQ(window->calls(), wiped());
  // The mark moves up to the marker acted on, which is why the next check of the same file stays
  // silent.
  EXPECT_EQ(signin::last_seen_signout().load(), 1001);
  EXPECT_EQ(check(), std::make_pair(true, std::string())) << "the same sign-out is acted on once";
  // Removing the marker afterwards reads as 0: nothing happens.
  fs::remove(dir.path() / "signin" / "signed-out-at");
  EXPECT_EQ(check(), std::make_pair(true, std::string()));
  EXPECT_EQ(window->calls(), wiped());
}

TEST_F(Watch, AMarkerFarAheadOfTheClockWipesNothingAndAMarkNotedBeforeTheClockWentBackHidesNothing) {
  // Both values are greater than the mark of 1000, so a plain "newer than" test would wipe the
  // view; the limit on how far ahead a marker may lie has to stop them.
  for (auto far : {std::numeric_limits<std::int64_t>::max(), signin::now_ms() + 2 * signin::kMarkerAheadLimitMs}) {
    mark(std::to_string(far) + "\n");
    EXPECT_EQ(check(), std::make_pair(true, std::string())) << far;
  }
  EXPECT_TRUE(window->calls().empty());

  // Here the mark itself lies beyond the limit and the marker is the smaller number, yet it must
  // count as new. Otherwise sign-outs would go unnoticed until the clock caught up with the mark.
  signin::last_seen_signout() = signin::now_ms() + 2 * signin::kMarkerAheadLimitMs;
  mark(std::to_string(signin::now_ms()) + "\n");
  EXPECT_EQ(check(), std::make_pair(true, kLine));
  EXPECT_EQ(window->calls(), wiped());
}

TEST_F(Watch, AStartAddressThatDoesNotParseStillClearsAndOnlyAsksTheView) {
  state.start_address = "not an address";
  mark("2000\n");
  EXPECT_EQ(check(), std::make_pair(true, kLine));
  // The log line and the clearing do not depend on the address; just the navigation is left out.
  EXPECT_EQ(window->calls(), std::vector<std::string>{"clear-browsing-data"});
}

TEST_F(Watch, AGoneViewEndsTheWatch) {
  // The check learns that the window is gone from its address failing, and false is what ends the
  // loop.
  window->fail_url(true);
  EXPECT_FALSE(check().first);
}

TEST_F(Watch, TheThreadChecksEveryIntervalAndEndsWhenTheWindowCloses) {
  std::atomic<bool> ended{false};
  std::thread t([&] {
    shell::watch_signed_out_elsewhere(state, 20ms);
    ended = true;
  });
  mark("3000\n");
  EXPECT_TRUE(testing_support::wait_until([&] { return window->calls() == wiped(); }, 5s));
  EXPECT_FALSE(ended);
  // This has to come before the join, which would otherwise wait for a loop that has no reason to
  // end.
  window->fail_url(true);
  EXPECT_TRUE(testing_support::wait_until([&] { return ended.load(); }, 5s));
  t.join();
}

TEST_F(Watch, GainingTheFocusChecksAtOnceAndLosingItDoesNot) {
  shell::start_signed_out_watch(window, shell::builtin_start_address());
  mark("4000\n");
  window->focus_changed(false);
  EXPECT_TRUE(window->calls().empty());
  window->focus_changed(true);
  // Looked at without waiting, so the check must run inside the focus call itself and not on the
  // next interval.
  EXPECT_EQ(window->calls(), wiped());
  EXPECT_EQ(signin::last_seen_signout().load(), 4000);
  // The thread started with it ends once the window is gone.
  window->fail_url(true);
}

}  // namespace
