// The device lock: exclusive create, staleness by last write, the wait, release on drop.
#include "shared-signin/src/device_lock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/system.h"
#include "tests/unit/shared-signin/lock_race.h"
#include "tests/unit/shared-signin/test_support.h"

namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

// Dates the file's last write `offset` away from now.
void set_age(const std::filesystem::path& p, std::chrono::milliseconds offset_into_past) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  auto ns = static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec -
            std::chrono::duration_cast<std::chrono::nanoseconds>(offset_into_past).count();
  timespec t[2] = {{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)}, {}};
  t[1] = t[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

bool busy(const std::expected<signin::DeviceLock, signin::LockFailure>& r) {
  return !r && std::holds_alternative<signin::LockBusy>(r.error());
}

TEST(DeviceLock, TakesWritesPidAndReleasesOnDrop) {
  TempDir root;
  const auto dir = root.path() / "x" / "y";
  {
    auto lock = signin::acquire_device_lock(dir, 0ms);
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(testing_support::read_file(dir / "device.lock"), std::to_string(platform::process_id()) + "\n");

    // Threads of one process contend like processes; a zero wait still makes one attempt.
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(busy(signin::acquire_device_lock(dir, 0ms)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30ms) << "no pause after the only attempt";

    signin::DeviceLock moved = std::move(*lock);
    EXPECT_FALSE(lock->armed());
    EXPECT_TRUE(std::filesystem::exists(dir / "device.lock"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));

  auto again = signin::acquire_device_lock(dir, 0ms);
  ASSERT_TRUE(again);
  signin::release_device_lock(*again);
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
  // A file of another holder is not removed by our disarmed guard.
  testing_support::write_file(dir / "device.lock", "1\n");
  signin::release_device_lock(*again);
  EXPECT_TRUE(std::filesystem::exists(dir / "device.lock"));
}

TEST(DeviceLock, WaitsForAHolderThatLetsGo) {
  TempDir root;
  auto held = signin::acquire_device_lock(root.path(), 0ms);
  ASSERT_TRUE(held);
  std::thread holder([&] {
    std::this_thread::sleep_for(300ms);
    held->release();
  });
  auto start = std::chrono::steady_clock::now();
  auto lock = signin::acquire_device_lock(root.path(), 3000ms);
  auto took = std::chrono::steady_clock::now() - start;
  holder.join();
  ASSERT_TRUE(lock.has_value());
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 1000ms);
}

TEST(DeviceLock, StalenessGoesByLastWriteTime) {
  struct Case {
    const char* name;
    std::chrono::milliseconds age;
    std::chrono::milliseconds wait;
    bool taken;
    std::chrono::milliseconds earliest = 0ms;  // when taken: not before this
  } cases[] = {
      {"21 s old: taken at once", 21s, 0ms, true},
      {"19 s old: busy after a short wait", 19s, 500ms, false},
      // Still waiting when it passes 20 s: taken then, about a second in.
      {"19 s old: taken once stale within the 3 s wait", 19s, 3000ms, true, 900ms},
      // Ahead of the clock by more than the limit (the clock went back, or it was planted): it
      // would otherwise hold every sign-in step busy for good.
      {"an hour in the future: taken at once", -3600s, 0ms, true},
      {"15 s in the future: busy", -15s, 500ms, false},
  };
  for (const auto& c : cases) {
    TempDir root;
    testing_support::write_file(root.path() / "device.lock", "999999\n");
    set_age(root.path() / "device.lock", c.age);
    auto start = std::chrono::steady_clock::now();
    auto lock = signin::acquire_device_lock(root.path(), c.wait);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(lock.has_value(), c.taken) << c.name;
    if (c.taken) {
      EXPECT_GE(took, c.earliest) << c.name;
      EXPECT_LT(took, c.earliest + 300ms) << c.name;
      EXPECT_EQ(testing_support::read_file(root.path() / "device.lock"),
                std::to_string(platform::process_id()) + "\n");
    } else {
      EXPECT_TRUE(busy(lock)) << c.name;
      EXPECT_GE(took, c.wait) << c.name;
      EXPECT_LT(took, c.wait + 500ms) << c.name;
      EXPECT_EQ(testing_support::read_file(root.path() / "device.lock"), "999999\n") << "left alone";
    }
  }
}

TEST(DeviceLock, AStaleLockThatCannotBeRemovedEndsBusy) {
  // A directory in the lock's place: old enough to be stale, but unlink fails on it.
  TempDir root;
  std::filesystem::create_directories(root.path() / "device.lock" / "inner");
  set_age(root.path() / "device.lock", 60s);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(busy(signin::acquire_device_lock(root.path(), 200ms)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(DeviceLock, ADirectoryThatCannotBeMadeIsAnError) {
  TempDir root;
  testing_support::write_file(root.path() / "file", "x");
  auto lock = signin::acquire_device_lock(root.path() / "file" / "sub", 0ms);
  ASSERT_FALSE(lock.has_value());
  ASSERT_TRUE(std::holds_alternative<signin::LockError>(lock.error()));
  EXPECT_NE(std::get<signin::LockError>(lock.error()).message.find((root.path() / "file").string()), std::string::npos)
      << std::get<signin::LockError>(lock.error()).message;
}

TEST(DeviceLock, SerialisesProcessesUnderContention) {
  TempDir root;
  const auto counter = root.path() / "counter";
  testing_support::write_file(counter, "0\n");
  constexpr int kProcesses = 5, kTurns = 30;
  std::vector<std::thread> runners;
  std::vector<int> codes(kProcesses, -1);
  for (int i = 0; i < kProcesses; ++i) {
    runners.emplace_back([&, i] {
      auto r = platform::run_and_wait(KL_SIGNIN_HELPER, {"count", (root.path() / "signin").string(), counter.string(),
                                                       std::to_string(kTurns)});
      codes[i] = r ? r->exit_code : -2;
    });
  }
  for (auto& t : runners) t.join();
  for (int c : codes) EXPECT_EQ(c, 0);
  EXPECT_EQ(std::stol(testing_support::read_file(counter)), kProcesses * kTurns);
  EXPECT_FALSE(std::filesystem::exists(root.path() / "signin" / "device.lock"));
}

// A stale lock that several takers judge at once is broken for one of them only: a taker must
// never remove the fresh lock that another has just made in its place. Threads of one process
// contend like processes, so both are tried.
TEST(DeviceLock, BreakingAStaleLockNeverMakesTwoHolders) {
  constexpr int kTakers = 12, kRounds = 300;
  {
    SCOPED_TRACE("threads");
    TempDir root;
    testing_support::LockRace race;
    std::vector<std::thread> takers;
    for (int i = 0; i < kTakers; ++i)
      takers.emplace_back([&, i] { testing_support::race_for_stale_locks(race, root.path(), i, kTakers, kRounds); });
    for (auto& t : takers) t.join();
    EXPECT_EQ(race.stalled, 0);
    EXPECT_EQ(race.overlaps, 0) << "rounds with two holders, of " << kRounds;
    EXPECT_GE(race.holds, kRounds) << "a holder every round";
  }
  {
    SCOPED_TRACE("processes");
    TempDir root;
    const auto tally = root.path() / "tally";
    int fd = ::open(tally.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, sizeof(testing_support::LockRace)), 0);
    void* shared = ::mmap(nullptr, sizeof(testing_support::LockRace), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(shared, MAP_FAILED);
    auto* race = new (shared) testing_support::LockRace;
    const auto dir = root.path() / "signin";
    std::filesystem::create_directory(dir);
    std::vector<std::thread> runners;
    std::vector<int> codes(kTakers, -1);
    for (int i = 0; i < kTakers; ++i)
      runners.emplace_back([&, i] {
        auto r = platform::run_and_wait(KL_SIGNIN_HELPER, {"race", dir.string(), tally.string(), std::to_string(i),
                                                           std::to_string(kTakers), std::to_string(kRounds)});
        codes[i] = r ? r->exit_code : -2;
      });
    for (auto& t : runners) t.join();
    for (int c : codes) EXPECT_EQ(c, 0);
    EXPECT_EQ(race->overlaps, 0) << "rounds with two holders, of " << kRounds;
    EXPECT_GE(race->holds, kRounds) << "a holder every round";
    ::munmap(shared, sizeof(testing_support::LockRace));
  }
}

}  // namespace
