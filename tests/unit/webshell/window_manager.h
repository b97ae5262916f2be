#pragma once
// A window manager (openbox) on the test's display, for as long as the test runs.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

// Without one, a maximize request reaches nobody and a move is never framed.
class WindowManager {
 public:
  // Its start-up signal goes to a private folder of its own.
  WindowManager() {
    gchar* made = g_dir_make_tmp("wm-XXXXXX", nullptr);
    own_dir_ = made ? made : "";
    g_free(made);
    if (!own_dir_.empty()) start(own_dir_ + "/ready");
  }
  ~WindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    if (!own_dir_.empty()) std::filesystem::remove_all(own_dir_, ec);
  }
  bool found() const { return pid_ > 0; }
  bool ready() const { return ready_; }

 private:
  void start(const std::string& ready_file) {
    gchar* found = g_find_program_in_path("openbox");
    if (!found) return;
    std::string program = found;
    g_free(found);
    std::string startup = "touch " + ready_file;
    const char* argv[] = {program.c_str(), "--sm-disable", "--startup", startup.c_str(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid_ = -1;
      return;
    }
    for (int i = 0; i < 200 && !std::filesystem::exists(ready_file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ready_ = std::filesystem::exists(ready_file);
  }

  std::string own_dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
};
