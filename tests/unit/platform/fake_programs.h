#pragma once
// A private folder of small shell-script programs, put first on PATH for one test.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
  Programs() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kl-fake-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    had_path_ = old != nullptr;
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  ~Programs() {
    if (had_path_)
      ::setenv("PATH", old_path_.c_str(), 1);
    else
      ::unsetenv("PATH");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Programs(const Programs&) = delete;
  Programs& operator=(const Programs&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  // Writes an executable script `name` whose body runs under /bin/sh.
  std::filesystem::path add(const std::string& name, const std::string& body, mode_t mode = 0755) const {
    auto path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), mode);
    return path;
  }

  std::filesystem::path file(const std::string& name) const { return dir_ / name; }

 private:
  std::filesystem::path dir_;
  std::string old_path_;
  bool had_path_ = false;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::string> read_lines(const std::filesystem::path& p) {
  std::vector<std::string> lines;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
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

// Polls until `done` holds or the time is up; returns whether it held.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace fake
