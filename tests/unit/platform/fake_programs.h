#pragma once
// A private folder of small shell-script programs, put first on PATH for one test.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/shared-signin/test_support.h"

namespace fake {

class Programs {
 public:
  Programs() : path_("PATH", dir_.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")) {}
  Programs(const Programs&) = delete;
  Programs& operator=(const Programs&) = delete;

  const std::filesystem::path& dir() const { return tmp_.path(); }

  // Writes an executable script `name` whose body runs under /bin/sh.
  std::filesystem::path add(const std::string& name, const std::string& body, mode_t mode = 0755) const {
    auto path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), mode);
    return path;
  }

  std::filesystem::path file(const std::string& name) const { return dir_ / name; }

 private:
  testing_support::TempDir tmp_;
  const std::filesystem::path& dir_ = tmp_.path();
  testing_support::EnvGuard path_;  // after the folder: PATH is put back before it goes
};

using testing_support::read_file;

inline std::vector<std::string> read_lines(const std::filesystem::path& p) {
  std::vector<std::string> lines;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The file's lines once it holds `n` whole ones (a fake may write a line in pieces), or what it
// holds after 10 s.
inline std::vector<std::string> wait_lines(const std::filesystem::path& p, std::size_t n) {
  testing_support::wait_until([&] {
    auto text = read_file(p);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= n;
  });
  return read_lines(p);
}

// Runs `script` under /bin/sh as the other account (without root's groups); gives its exit
// code, or -1 when it could not be run. Needs root.
inline int run_as_other_account(const std::string& script) {
  std::string body = "PATH=/usr/bin:/bin\n" + script;  // the test's own PATH may hold only fakes
  return testing_support::as_another_account([&] {
    ::execl("/bin/sh", "sh", "-c", body.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
}

}  // namespace fake
