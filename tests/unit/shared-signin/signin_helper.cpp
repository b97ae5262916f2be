// Test helper, started as a real process of the sign-in library:
//   count DIR COUNTER TURNS   takes the device lock TURNS times and, holding it, adds one to the
//                             number in COUNTER, slowly enough that unguarded turns lose updates;
//   race DIR TALLY INDEX TAKERS ROUNDS
//                             one taker of race_for_stale_locks, the tally mapped from TALLY;
//   mark DIR                  writes sign-out markers one after another until killed (a minute
//                             at most).
#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "shared-signin/src/device_lock.h"
#include "shared-signin/src/signout_marker.h"
#include "tests/unit/shared-signin/lock_race.h"

namespace {

int count(const std::filesystem::path& dir, const std::filesystem::path& counter, int turns) {
  for (int i = 0; i < turns; ++i) {
    auto lock = signin::acquire_device_lock(dir, std::chrono::seconds(60));
    if (!lock) {
      std::fprintf(stderr, "lock not taken\n");
      return 1;
    }
    long n = 0;
    std::ifstream(counter) >> n;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::ofstream(counter, std::ios::trunc) << (n + 1) << "\n";
  }
  return 0;
}

int race(const std::filesystem::path& dir, const char* tally, int index, int takers, int rounds) {
  int fd = ::open(tally, O_RDWR | O_CLOEXEC);
  if (fd < 0) return 1;
  void* shared = ::mmap(nullptr, sizeof(testing_support::LockRace), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (shared == MAP_FAILED) return 1;
  auto& race = *static_cast<testing_support::LockRace*>(shared);
  testing_support::race_for_stale_locks(race, dir, index, takers, rounds);
  return race.stalled.load() ? 2 : 0;
}

int mark(const std::filesystem::path& dir) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < end) signin::write_signed_out_at(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "count" && argc == 5) return count(argv[2], argv[3], std::stoi(argv[4]));
  if (mode == "race" && argc == 7) return race(argv[2], argv[3], std::stoi(argv[4]), std::stoi(argv[5]), std::stoi(argv[6]));
  if (mode == "mark" && argc == 3) return mark(argv[2]);
  return 64;
}
