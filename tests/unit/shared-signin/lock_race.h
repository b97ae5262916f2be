#pragma once
// Rounds in which several takers break one stale lock at the same moment: threads of the test, or
// helper processes that share the tally through a mapped file. Counts the times two held it.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "shared-signin/src/device_lock.h"

namespace testing_support {

// Plain atomics only: the same block works in one process and mapped into several.
struct LockRace {
  std::atomic<int> arrived{0};
  std::atomic<int> generation{0};
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> holds{0};
  std::atomic<int> stalled{0};  // a taker gave up waiting for the others
};
static_assert(std::atomic<int>::is_always_lock_free);

// Waits until all `takers` have arrived, spinning so that they leave together; false when one
// gave up or the deadline passed.
inline bool meet(LockRace& race, int takers, std::chrono::steady_clock::time_point deadline) {
  const int generation = race.generation.load();
  if (race.arrived.fetch_add(1) + 1 == takers) {
    race.arrived.store(0);
    race.generation.fetch_add(1);
    return true;
  }
  while (race.generation.load() == generation) {
    if (race.stalled.load() || std::chrono::steady_clock::now() > deadline) {
      race.stalled.store(1);
      return false;
    }
    ::sched_yield();
  }
  return true;
}

// A lock file as a dead holder leaves it, last written 30 s ago.
inline void plant_stale_lock(const std::filesystem::path& dir) {
  const std::string path = (dir / signin::kLockFileName).string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] auto n = ::write(fd, "999999\n", 7);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec -= 30;
  const timespec times[2] = {now, now};
  ::futimens(fd, times);
  ::close(fd);
}

// Taker `index` of `takers`: in each round taker 0 plants a stale lock, all try to take it at
// once, each only once (so it is broken, not waited for), and a holder stays a moment so that
// a second holder would overlap it.
inline void race_for_stale_locks(LockRace& race, const std::filesystem::path& dir, int index, int takers,
                                 int rounds) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (int round = 0; round < rounds; ++round) {
    if (index == 0) plant_stale_lock(dir);
    if (!meet(race, takers, deadline)) return;
    if (auto lock = signin::acquire_device_lock(dir, 0ms)) {
      if (race.inside.fetch_add(1) > 0) race.overlaps.fetch_add(1);
      race.holds.fetch_add(1);
      std::this_thread::sleep_for(2ms);
      race.inside.fetch_sub(1);
    }
    if (!meet(race, takers, deadline)) return;
  }
}

}  // namespace testing_support
