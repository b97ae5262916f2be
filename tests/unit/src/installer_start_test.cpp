// The step from a checked download to its installer, with the update's and the app store's
// commands for every kind: a file swapped in after the check never runs.
#include "src/installer_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "src/dolvik/install.h"
#include "src/download_slot.h"
#include "src/update_commands.h"
#include "tests/unit/platform/fake_programs.h"

namespace {

namespace fs = std::filesystem;

std::expected<void, std::string> update_start(const shell::HeldDownload& file) {
  return shell::spawn_installer(file, shell::update_installer_command(file.path));
}

std::expected<void, std::string> app_store_start(const shell::HeldDownload& file) {
  auto code = shell::run_installer_to_end(file, shell::dolvik::installer_command(file.path));
  if (!code) return std::unexpected(code.error());
  return {};
}

class InstallerStart : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = programs_.file("ran.log");
    for (const char* program : {"cmd", "xdg-open"})
      programs_.add(program, "echo \"" + std::string(program) + " $*\" >> '" + log_.string() + "'");
  }

  // A download of `content` at `name`, held as the installs hold it (the counts play no part here).
  shell::HeldDownload download(const std::string& name, const std::string& content) {
    auto path = shell::slot_begin(slot_, folder_, name, std::nullopt);
    if (!path) {
      ADD_FAILURE() << path.error();
      return {};
    }
    std::ofstream(*path) << content;  // the file that begin made, written in place
    auto held = shell::hold_download(*path, (**slot_.lock())->file);
    if (!held) {
      ADD_FAILURE() << held.error();
      return {};
    }
    return std::move(*held);
  }

  // An AppImage that, run, leaves its word in the log.
  std::string marking(const std::string& word) const {
    return "#!/bin/sh\necho " + word + " >> '" + log_.string() + "'\n";
  }

  fake::Programs programs_;
  testing_support::TempDir tmp_;
  fs::path folder_ = tmp_.path() / "kelvo-test";
  fs::path log_;
  shell::DownloadSlot slot_;
};

TEST_F(InstallerStart, AFileSwappedInAfterTheCheckIsRefusedForEveryKind) {
  const struct Case {
    const char* kind;
    std::string name;
    decltype(&update_start) start;
    std::string ran;  // what the log shows when the checked file starts
  } cases[] = {
      {"update", "Setup.EXE", update_start, "cmd /C start  @ /S /UPDATE /R"},
      {"update", "kelvo.msi", update_start, "cmd /C start  @ /S /UPDATE /R"},
      {"update", "kelvo.deb", update_start, "xdg-open @"},
      {"update", "Kelvo.AppImage", update_start, "checked"},
      {"app store", "Setup.exe", app_store_start, "cmd /C start  /wait @ /S"},
      {"app store", "tool.MSI", app_store_start, "cmd /C start  /wait msiexec /i @ /qn"},
      {"app store", "tool.appimage", app_store_start, "cmd /C start  /wait @ /S"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.name);
    fs::remove(log_);
    // Moved aside and another file of the same size put in its place, between the check and the start.
    auto held = download(c.name, marking("checked"));
    fs::rename(held.path, tmp_.path() / "aside");
    std::ofstream(held.path) << marking("swapped");
    ::chmod(held.path.c_str(), 0755);
    EXPECT_EQ(c.start(held), std::unexpected(std::string("download replaced")));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for a wrongly started program
    EXPECT_FALSE(fs::exists(log_)) << testing_support::read_file(log_);

    // Left alone, the checked file starts.
    held = download(c.name, marking("checked"));
    ASSERT_EQ(c.start(held), (std::expected<void, std::string>{}));
    std::string expected = c.ran;
    if (auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, held.path.string());
    ASSERT_TRUE(testing_support::wait_until([&] { return !fake::read_lines(log_).empty(); }));
    EXPECT_EQ(fake::read_lines(log_), std::vector<std::string>{expected});
  }
}

}  // namespace
