// The remote-desktop companion: refused in this build; in the remote-desktop build, driven
// against a fake companion on disk and a fake `powershell` on PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/process.h"
#include "src/remote/companion.h"
#include "src/remote/remote_commands.h"
#include "tests/unit/platform/fake_programs.h"
#include "webshell/testing/testing.h"

namespace {

namespace fs = std::filesystem;
namespace remote = shell::remote;
using webshell::Json;

constexpr std::string_view kRemoteStart = "https://app.kelvo.ir/app/remote-desktop?standalone=1&sv=1.0.0.3";

TEST(RemoteCommands, EveryCommandRefusesInThisBuild) {
  fake::Programs programs;
  auto log = programs.file("ps.log");
  programs.add("powershell", "echo ran >> '" + log.string() + "'");
  auto app = std::make_shared<webshell::testing::TestApp>();
  struct Case {
    void (*handler)(webshell::InvokeMessage&);
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {shell::cmd_kelvo_rd_info, "kelvo_rd_info", Json::object(), "not the remote-desktop app"},
      {shell::cmd_kelvo_rd_start, "kelvo_rd_start", Json::object(), "not the remote-desktop app"},
      {shell::cmd_kelvo_rd_new_password, "kelvo_rd_new_password", Json::object(), "not the remote-desktop app"},
      {shell::cmd_kelvo_rd_set_password, "kelvo_rd_set_password", {{"password", "x"}}, "not the remote-desktop app"},
      // The argument is decoded first.
      {shell::cmd_kelvo_rd_set_password, "kelvo_rd_set_password", Json::object(),
       "invalid args `password` for command `kelvo_rd_set_password`: command kelvo_rd_set_password missing "
       "required key password"},
  };
  for (const auto& c : cases) {
    auto a = webshell::testing::answer(app, std::make_shared<webshell::testing::TestWindow>("main"), c.command, c.args,
                                       c.handler);
    ASSERT_TRUE(a) << c.command;
    EXPECT_FALSE(a->ok) << c.command;
    EXPECT_EQ(a->value, c.error) << c.command;
  }
  EXPECT_FALSE(fs::exists(log));
  EXPECT_TRUE(remote::is_remote_desktop_app(kRemoteStart));
}

// Places in a private folder; a fake companion logs its arguments and prints `output`.
class Remote : public ::testing::Test {
 protected:
  Remote() {
    places_.exe_dir = programs_.dir() / "shell";
    places_.program_files = (programs_.dir() / "pf").string();
    places_.program_w6432 = (programs_.dir() / "pf64").string();
    companion_log_ = programs_.file("companion.log");
    ps_log_ = programs_.file("ps.log");
    programs_.add("powershell", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + ps_log_.string() + "'\nexit 5");
  }

  fs::path companion(const fs::path& path, const std::string& output = "", mode_t mode = 0755) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\nprintf '[%s]' \"$@\" >> '" << companion_log_.string() << "'\nprintf '%s' '"
                        << output << "'\nexit 9\n";
    ::chmod(path.c_str(), mode);
    return path;
  }
  fs::path beside() const { return *places_.exe_dir / "engine" / "kelvoremotedesktop.exe"; }
  fs::path under(const std::string& base, const char* name) const {
    return fs::path(base) / "KelvoRemoteDesktop" / name;
  }

  fake::Programs programs_;
  remote::Places places_;
  fs::path companion_log_, ps_log_;
};

TEST_F(Remote, FindsTheCompanionInItsOrder) {
  EXPECT_EQ(remote::find_remote_desktop_exe(places_), std::nullopt);
  // A folder of the companion's name is no companion.
  fs::create_directories(under(*places_.program_w6432, "KelvoRemoteDesktop.exe"));
  EXPECT_EQ(remote::find_remote_desktop_exe(places_), std::nullopt);

  auto w64 = companion(under(*places_.program_w6432, "kelvoremotedesktop.exe"));
  EXPECT_EQ(remote::find_remote_desktop_exe(places_), w64);
  auto pf_lower = companion(under(*places_.program_files, "kelvoremotedesktop.exe"));
  EXPECT_EQ(remote::find_remote_desktop_exe(places_), pf_lower);
  auto pf = companion(under(*places_.program_files, "KelvoRemoteDesktop.exe"));
  EXPECT_EQ(remote::find_remote_desktop_exe(places_), pf);
  auto engine = companion(beside());
  EXPECT_EQ(remote::find_remote_desktop_exe(places_), engine);

  // Places that are not known are skipped.
  remote::Places only_w64{std::nullopt, std::nullopt, places_.program_w6432};
  EXPECT_EQ(remote::find_remote_desktop_exe(only_w64), w64);
}

TEST_F(Remote, WithoutTheCompanionInfoSaysNotInstalledAndTheRestRefuse) {
  auto info = remote::info(kRemoteStart, places_);
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (Json{{"installed", false}}));
  EXPECT_EQ(remote::start_service(kRemoteStart, places_).error(), "engine not installed");
  EXPECT_EQ(remote::new_password(kRemoteStart, places_).error(), "engine not installed");
  EXPECT_EQ(remote::set_password(kRemoteStart, places_, "long enough").error(), "engine not installed");
  // The password is judged before the companion is looked for.
  EXPECT_EQ(remote::set_password(kRemoteStart, places_, "short").error(), "bad password");
  EXPECT_FALSE(fs::exists(ps_log_));
}

TEST_F(Remote, InfoPassesOnWhatTheCompanionSays) {
  struct Case {
    std::string output;
    Json want;
  } cases[] = {
      {"starting\r\n  {\"service\":false,\"id\":\"123 456\",\"version\":\"1.2\"}\r\n{\"second\":1}",
       {{"installed", true}, {"service", false}, {"id", nullptr}, {"version", "1.2"}}},
      {"{\"service\":true,\"id\":\"123 456\",\"installed\":false}",
       {{"installed", true}, {"service", true}, {"id", "123 456"}}},
      {"{\"service\":\"true\",\"id\":7}", {{"installed", true}, {"service", "true"}, {"id", nullptr}}},
      {"", {{"installed", true}, {"id", nullptr}}},
      {"no json here", {{"installed", true}, {"id", nullptr}}},
      {"{broken", {{"installed", true}, {"id", nullptr}}},
  };
  auto exe = beside();
  for (const auto& c : cases) {
    companion(exe, c.output);
    fs::remove(companion_log_);
    auto info = remote::info(kRemoteStart, places_);
    ASSERT_TRUE(info) << info.error();
    // The members are the companion's, in its order; compare them as a set.
    EXPECT_EQ(nlohmann::json(*info), nlohmann::json(c.want)) << c.output;
    EXPECT_EQ(fake::read_file(companion_log_), "[--kelvo-info]");
  }

  // A companion that cannot be started gives the system's text.
  companion(exe, "", 0644);
  auto info = remote::info(kRemoteStart, places_);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "Permission denied (os error 13)");
}

TEST_F(Remote, NewPasswordRunsTheCompanionDirectly) {
  companion(beside(), "new password: abc");
  ASSERT_TRUE(remote::new_password(kRemoteStart, places_));
  EXPECT_EQ(fake::read_file(companion_log_), "[--kelvo-new-password]");
  EXPECT_FALSE(fs::exists(ps_log_));
}

TEST_F(Remote, StartAndSetPasswordGoThroughAnElevatedPowerShellRun) {
  // A folder with an apostrophe and a typographic quote must not end the script's string early,
  // and one with brackets or other wildcard characters must not make -FilePath a pattern.
  places_.exe_dir = programs_.dir() / "O'Neil\u2019s Kelvo [x64] *?`";
  auto exe = companion(beside());
  std::string quoted_exe =
      "'" + (programs_.dir() / "O''Neil\u2019\u2019s Kelvo `[x64`] `*`?``/engine/kelvoremotedesktop.exe").string() + "'";

  ASSERT_TRUE(remote::start_service(kRemoteStart, places_));  // PowerShell's exit 5 is not reported
  EXPECT_EQ(fake::read_lines(ps_log_),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command",
                                      "Start-Process -FilePath " + quoted_exe +
                                          " -ArgumentList '--install-service' -Verb RunAs -WindowStyle Hidden"}));

  ASSERT_TRUE(remote::set_password(kRemoteStart, places_, "pass word \u2018x\u2019"));
  EXPECT_EQ(fake::read_lines(ps_log_),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command",
                                      "Start-Process -FilePath " + quoted_exe +
                                          " -ArgumentList '--password','\"pass word \u2018\u2018x\u2019\u2019\"' "
                                          "-Verb RunAs -WindowStyle Hidden -Wait"}));
  EXPECT_FALSE(fs::exists(companion_log_));  // only through PowerShell

  ::setenv("PATH", (programs_.dir() / "shell").c_str(), 1);  // no powershell
  EXPECT_EQ(remote::set_password(kRemoteStart, places_, "12345678").error(), "No such file or directory (os error 2)");
}

TEST_F(Remote, APasswordWithANulByteReachesNoProgram) {
  using namespace std::string_literals;
  companion(beside());
  // Whole, it passes the password rules; cut at the NUL, PowerShell would set "abcd".
  const std::string password = "abcd\0efghij"s;
  ASSERT_TRUE(remote::valid_password(password));
  auto r = remote::set_password(kRemoteStart, places_, password);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), platform::kNulInArgument);
  EXPECT_FALSE(fs::exists(ps_log_));
  EXPECT_FALSE(fs::exists(companion_log_));
}

TEST(RemotePassword, Rules) {
  std::string persian8, persian64, persian65;
  for (int i = 0; i < 8; ++i) persian8 += "\u0633";
  for (int i = 0; i < 64; ++i) persian64 += "\u0633";
  persian65 = persian64 + "\u0633";
  struct Case {
    std::string password;
    bool ok;
  } cases[] = {
      {"1234567", false},
      {"12345678", true},
      {"with'quote", false},
      {"with\"quote", false},
      {"typographic \u2018quotes\u2019 are fine", true},
      {persian8, true},    // 8 characters, 16 bytes
      {persian64, true},   // 128 bytes
      {persian65, false},  // 130 bytes
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"\u0633\u0633\u0633a", false},  // 4 characters in 7 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(remote::valid_password(c.password), c.ok) << c.password;
}

TEST(RemoteQuoting, WindowsArgumentRules) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"two words", "\"two words\""},
      {"", "\"\""},
      {"a\\b", "\"a\\b\""},
      // Backslashes before the closing quote would escape it.
      {"ends\\", "\"ends\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(remote::windows_quoted(c.in), c.out) << c.in;
  EXPECT_EQ(remote::powershell_quoted("it's \u201Ab\u201B"), "'it''s \u201A\u201Ab\u201B\u201B'");
}

}  // namespace
