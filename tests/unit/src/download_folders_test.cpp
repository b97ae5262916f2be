// Where the downloads go when the environment names no temporary folder: a folder of each
// account's own, so that no account can make, take or block the folder of another.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "src/dolvik/download.h"
#include "src/update_commands.h"
#include "tests/unit/shared-signin/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kNoNamespace = 77;

// Runs `body` in a child with a mount namespace and a /tmp of its own (the folder that every
// account shares, so the test must not leave folders of another account in the real one).
// Gives what the child wrote to `report` (empty when all went well), or nullopt without the
// rights to make the namespace.
std::optional<std::string> in_private_tmp(const std::function<void(int report)>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
      ::_exit(kNoNamespace);
    body(pipe_fds[1]);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return "the child did not end well";
  if (WEXITSTATUS(status) == kNoNamespace) return std::nullopt;
  return text;
}

void tell(int report, const std::string& text) {
  std::string line = text + "\n";
  [[maybe_unused]] auto n = ::write(report, line.data(), line.size());
}

struct Kind {
  const char* name;
  const char* folder;
  std::function<std::expected<std::string, std::string>()> begin;
};

TEST(DownloadFolders, EachAccountDownloadsIntoAFolderOfItsOwnWhicheverComesFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  const Kind kinds[] = {
      {"update", "kelvo-update",
       [] {
         shell::UpdateSlot slot;
         return shell::update_begin(slot, "Setup.exe", std::nullopt);
       }},
      {"app store", "kelvo-dolvik",
       [] {
         shell::DolvikSlot slot;
         return shell::dolvik::begin(slot, "Setup.exe", std::nullopt);
       }},
  };
  auto got = in_private_tmp([&](int report) {
    ::unsetenv("TMPDIR");
    ::unsetenv("XDG_CACHE_HOME");
    const fs::path own_home = "/tmp/home-own", other_home = "/tmp/home-other";
    for (const auto& kind : kinds) {
      for (bool other_first : {true, false}) {
        std::string order = std::string(kind.name) + (other_first ? ", the other account first: " : ", we first: ");
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/tmp")) fs::remove_all(entry.path(), ec);
        ::mkdir(own_home.c_str(), 0700);
        ::mkdir(other_home.c_str(), 0700);
        if (::chown(other_home.c_str(), testing_support::kOtherAccount, testing_support::kOtherAccount) != 0)
          return tell(report, "cannot give the other account a home");

        auto ours = [&] {
          ::setenv("HOME", own_home.c_str(), 1);
          auto r = kind.begin();
          if (!r) return tell(report, order + "ours refused: " + r.error());
          if (!fs::path(*r).string().starts_with(own_home.string() + "/"))
            tell(report, order + "ours is outside our home: " + *r);
          if (fs::path(*r).parent_path().filename() != kind.folder) tell(report, order + "ours in " + *r);
        };
        auto theirs = [&] {
          int code = testing_support::as_another_account([&] {
            ::setenv("HOME", other_home.c_str(), 1);
            auto r = kind.begin();
            if (!r) tell(report, order + "theirs refused: " + r.error());
            else if (!r->starts_with(other_home.string() + "/")) tell(report, order + "theirs outside its home: " + *r);
            return 0;
          });
          if (code != 0) tell(report, order + "could not act as the other account");
        };
        if (other_first) {
          theirs();
          ours();
        } else {
          ours();
          theirs();
        }
      }
    }
  });
  if (!got) GTEST_SKIP() << "no mount namespace to be had";
  EXPECT_EQ(*got, "");
}

}  // namespace
