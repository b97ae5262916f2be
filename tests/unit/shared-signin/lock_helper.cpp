// Test helper: takes the device lock `turns` times and, while holding it, adds one to the
// number in the counter file, slowly enough that unguarded turns would lose updates.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "shared-signin/src/device_lock.h"

int main(int argc, char** argv) {
  if (argc != 4) return 64;
  const std::filesystem::path dir = argv[1], counter = argv[2];
  const int turns = std::stoi(argv[3]);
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
