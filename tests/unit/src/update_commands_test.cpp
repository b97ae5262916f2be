/*
 * Drives the update commands through the command table, as a page's calls would, and checks their
 * answers, the progress events, the files on disk and the programs started. A download runs as
 * begin, then chunks, then install, and the UpdateSlot managed by the test app carries its state
 * from one call to the next, so the order of calls matters. Installers are fake programs or
 * scripts that leave a line in a file, and the tests wait for that line because the shell does not
 * wait for the installer. After a successful start the shell asks the event loop to end a little
 * later, which the tests see as the app's exit code. The rest checks that what is started is the
 * file that was downloaded, in a folder private to the user.
 */
#include "src/update_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "src/command_table.h"
#include "tests/unit/platform/fake_programs.h"
#include "webshell/testing/testing.h"

namespace {

namespace fs = std::filesystem;
using webshell::Json;
using webshell::testing::TestApp;
using webshell::testing::TestResolver;
using webshell::testing::TestWindow;

TEST(UpdatePercent, RoundsHalfAwayAndCapsAtHundred) {
  // Worked values: 666 of 1000 is 66.6 and gives 67, 1 of 8 is 12.5 and gives 13, 15 of 10 is
  // capped at 100. A total of 0 means unknown and gives -1, even with nothing written. The last
  // case would overflow 64 bits if the written count were simply multiplied by 100.
  struct Case {
    std::uint64_t written, total;
    std::int32_t percent;
  } cases[] = {
      {333, 1000, 33}, {666, 1000, 67}, {1000, 1000, 100}, {1, 8, 13},  {3, 8, 38},
      {15, 10, 100},   {0, 10, 0},      {0, 0, -1},        {500, 0, -1},
      {std::numeric_limits<std::uint64_t>::max(), 1, 100},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::update_percent(c.written, c.total), c.percent) << c.written << "/" << c.total;
}

TEST(UpdateProgress, PayloadMembersInOrder) {
  // Compared as text and not as Json, because only the text shows the order of the members.
  EXPECT_EQ(shell::update_progress_payload(333, 1000).dump(), R"({"received":333,"total":1000,"percent":33})");
  EXPECT_EQ(shell::update_progress_payload(7, 0).dump(), R"({"received":7,"total":0,"percent":-1})");
}

// TMPDIR, the cache folder and PATH are private folders. bin/ holds the fake programs, each
// writing one line per run to <name>.log: its arguments, each in brackets.
class Update : public ::testing::Test {
 protected:
  // The slot must be managed before the first command, since begin, chunk and install share the
  // download through it. The cache folder is deliberately not made here; one test relies on the
  // shell making it.
  void SetUp() override {
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "bin");
    app_->manage(std::make_shared<shell::UpdateSlot>());
  }

  // The braces send a whole run through one append, and the brackets keep an empty argument
  // visible as []. The script uses nothing but what the shell has built in, because PATH holds
  // only the fake programs.
  std::string recorder(const std::string& log) const {
    return "#!/bin/sh\n{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; } >> '" + log + "'\n";
  }

  fs::path log_of(const std::string& program) const { return root_ / (program + ".log"); }

  void add_program(const std::string& name) {
    auto path = root_ / "bin" / name;
    // The stream is a temporary and closes at the end of this statement; a script still open for
    // writing could not be run.
    std::ofstream(path) << recorder(log_of(name).string());
    ::chmod(path.c_str(), 0755);
  }

  // Lines of a log once there are `n` (the installer is not waited for by the shell).
  std::vector<std::string> wait_lines(const fs::path& log, std::size_t n) const {
    return fake::wait_lines(log, n);
  }

  // Checks that the table knows the command and that it answered. A missing answer becomes a
  // failed one with its own text, so the caller's comparison fails readably instead of reading an
  // empty optional.
  TestResolver::Answer call(const std::string& command, Json args) {
    auto answer = webshell::testing::answer(app_, window_, command, std::move(args),
                                            [](webshell::InvokeMessage& m) { EXPECT_TRUE(shell::dispatch_command(m)); });
    EXPECT_TRUE(answer.has_value()) << command << " gave no answer";
    return answer.value_or(TestResolver::Answer{false, Json("<no answer>")});
  }

  // A success is turned into text as well, since reading a string out of a null answer would
  // throw; the comparison with the expected error then shows what was answered instead.
  static std::string error_of(const TestResolver::Answer& a) {
    return a.ok ? "<ok " + a.value.dump() + ">" : a.value.get<std::string>();
  }

  // Standard base64 with padding: three bytes become four characters, so "abc" gives "YWJj", and
  // the two bytes "MZ" give "TVo=".
  static std::string b64(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
      // The casts matter: a plain char may be signed, and a byte above 127 would then fill the
      // upper bits with ones.
      unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
      for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
    }
    if (i < bytes.size()) {
      // One or two bytes are left. One byte gives two characters and "==", two bytes give three
      // characters and "=".
      unsigned v = (unsigned char)bytes[i] << 16;
      if (i + 1 < bytes.size()) v |= (unsigned char)bytes[i + 1] << 8;
      out += alphabet[(v >> 18) & 63];
      out += alphabet[(v >> 12) & 63];
      out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
      out += '=';
    }
    return out;
  }

  // begin + one chunk of `content`; gives the file's path.
  std::string download(const std::string& name, const std::string& content, Json total = nullptr) {
    // A failed step is reported with EXPECT, as ASSERT cannot be used in a function that returns a
    // value; after a failed begin the path is empty.
    auto begun = call("kelvo_update_begin", {{"filename", name}, {"total", total}});
    EXPECT_TRUE(begun.ok) << begun.value.dump();
    auto chunk = call("kelvo_update_chunk", {{"data", b64(content)}});
    EXPECT_TRUE(chunk.ok) << chunk.value.dump();
    return begun.ok ? begun.value.get<std::string>() : "";
  }

  // Whether the shell asked the loop to end (with the code) within `seconds`.
  std::optional<int> exit_within(double seconds) const {
    // The result of the wait is dropped on purpose: the exit code read afterwards tells both cases
    // apart, and nullopt means the loop was not asked in that time. A test that expects no exit
    // pays the full wait.
    testing_support::wait_until([&] { return app_->exit_code().has_value(); },
                                std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    return app_->exit_code();
  }

  testing_support::TempDir tmp_;
  // A reference into `tmp_`, which must therefore be declared first; the guards below build their
  // values from it in turn.
  const fs::path& root_ = tmp_.path();
  testing_support::EnvGuard tmpdir_{"TMPDIR", (root_ / "tmp").string()};
  testing_support::EnvGuard path_{"PATH", (root_ / "bin").string()};
  testing_support::EnvGuard cache_{"XDG_CACHE_HOME", (root_ / "cache").string()};
  std::shared_ptr<TestApp> app_ = std::make_shared<TestApp>();
  std::shared_ptr<TestWindow> window_ = std::make_shared<TestWindow>("main", "https://app.kelvo.ir/");
};

TEST_F(Update, ChunksReportProgressThenInstallStartsInstallerAndEndsTheLoop) {
  add_program("xdg-open");
  // Only the part after the last backslash may name the file, so the path answered below ends in
  // kelvo-1.2.deb inside the update folder.
  auto begun = call("kelvo_update_begin", {{"filename", "C:\\Downloads\\kelvo-1.2.deb"}, {"total", 1000}});
  ASSERT_TRUE(begun.ok) << begun.value.dump();
  std::string path = begun.value.get<std::string>();
  EXPECT_EQ(path, (root_ / "tmp" / "kelvo-update" / "kelvo-1.2.deb").string());

  std::string content;
  for (int n : {333, 333, 334}) {
    // The letter follows from the length so far: 0 gives 'a', 333 gives 'v' (333 % 26 = 21) and
    // 666 gives 'q' (666 % 26 = 16). Pieces written in the wrong order or over each other would
    // show in the file.
    std::string piece(static_cast<std::size_t>(n), static_cast<char>('a' + content.size() % 26));
    content += piece;
    auto r = call("kelvo_update_chunk", {{"data", b64(piece)}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_TRUE(r.value.is_null());
  }
  // The counts are running sums, not sizes of pieces: 33.3 rounds to 33 and 66.6 to 67.
  std::vector<Json> expected = {{{"received", 333}, {"total", 1000}, {"percent", 33}},
                                {{"received", 666}, {"total", 1000}, {"percent", 67}},
                                {{"received", 1000}, {"total", 1000}, {"percent", 100}}};
  auto emitted = app_->emitted();
  ASSERT_EQ(emitted.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(emitted[i].first, "kelvo://update-progress");
    EXPECT_EQ(emitted[i].second, expected[i]);
  }
  // Read before the install, so the bytes must have reached the file by the time each chunk is
  // answered.
  std::ifstream in(path, std::ios::binary);
  std::stringstream written;
  written << in.rdbuf();
  EXPECT_EQ(written.str(), content);

  // Taken before the call, so the time measured at the end covers the whole delay and the lower
  // bound cannot fail through slowness.
  auto start = std::chrono::steady_clock::now();
  auto installed = call("kelvo_update_install", Json::object());
  ASSERT_TRUE(installed.ok) << installed.value.dump();
  EXPECT_EQ(installed.value, path);
  EXPECT_FALSE(app_->exit_code().has_value()) << "the loop must outlive the answer";
  // The full path arrives as one single argument.
  EXPECT_EQ(wait_lines(log_of("xdg-open"), 1), std::vector<std::string>{"[" + path + "]"});
  EXPECT_EQ(exit_within(5), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(850));

  // The slot stays open: a second install starts the installer again.
  auto again = call("kelvo_update_install", Json::object());
  EXPECT_TRUE(again.ok) << again.value.dump();
  EXPECT_EQ(wait_lines(log_of("xdg-open"), 2).size(), 2u);
}

TEST_F(Update, InstallerKindDecidesHowItStarts) {
  add_program("cmd");
  add_program("xdg-open");
  // The upper-case ending shows that the kind is told without regard to case; an .msi takes the
  // same way as an .exe.
  for (std::string name : {"Setup.EXE", "kelvo.msi"}) {
    SCOPED_TRACE(name);
    // The log is emptied between the kinds, otherwise the line of the first run would satisfy the
    // wait of the second.
    fs::remove(log_of("cmd"));
    std::string path = download(name, "MZ");
    ASSERT_TRUE(call("kelvo_update_install", Json::object()).ok);
    // The empty argument after `start` fills the place of the window title, which `start` would
    // otherwise take from a quoted path.
    EXPECT_EQ(wait_lines(log_of("cmd"), 1),
              std::vector<std::string>{"[/C][start][][" + path + "][/S][/UPDATE][/R]"});
  }
  // An AppImage is the program itself: the downloaded script runs and leaves its mark.
  auto mark = root_ / "appimage.ran";
  download("Kelvo.AppImage", "#!/bin/sh\necho \"$#\" > '" + mark.string() + "'\n");
  auto r = call("kelvo_update_install", Json::object());
  ASSERT_TRUE(r.ok) << r.value.dump();
  // The script writes its number of arguments, so 0 shows that it was started bare.
  EXPECT_EQ(wait_lines(mark, 1), std::vector<std::string>{"0"});
  EXPECT_FALSE(fs::exists(log_of("xdg-open")));
  EXPECT_EQ(exit_within(5), 0);
}

TEST_F(Update, InstallRefusesWhatDoesNotAddUp) {
  add_program("xdg-open");
  // Without a begin the slot is empty and there is nothing to install.
  EXPECT_EQ(error_of(call("kelvo_update_install", Json::object())), "no download in progress");

  ASSERT_TRUE(call("kelvo_update_begin", {{"filename", "a.deb"}}).ok);
  EXPECT_EQ(error_of(call("kelvo_update_install", Json::object())), "incomplete download");  // empty file

  // 15 bytes against an announced total of 10. The progress stops at 100 percent and so does not
  // give the excess away; the install has to compare the sizes itself.
  std::string path = download("b.deb", "0123456789abcde", 10);
  EXPECT_EQ(app_->emitted().back().second["percent"], 100);
  EXPECT_EQ(error_of(call("kelvo_update_install", Json::object())), "size mismatch");

  // No total is given here, so the file on disk is held against what was received: 3 bytes came
  // in, and the appended text makes it 11.
  path = download("c.deb", "abc");
  std::ofstream(path, std::ios::app) << "tampered";
  EXPECT_EQ(error_of(call("kelvo_update_install", Json::object())), "incomplete download");
  fs::remove(path);
  EXPECT_EQ(error_of(call("kelvo_update_install", Json::object())), "incomplete download");

  EXPECT_FALSE(fs::exists(log_of("xdg-open")));
  // The wait is longer than the delay seen after a successful start, so an exit asked for by
  // mistake would show up.
  EXPECT_FALSE(exit_within(1.2).has_value());
}

TEST_F(Update, MissingInstallerProgramFailsAndTheShellStays) {
  download("x.deb", "payload");
  // No program was added, so the private PATH holds no xdg-open and the start fails with the
  // system's "not found" error, which is passed on with its number.
  EXPECT_EQ(error_of(call("kelvo_update_install", Json::object())),
            "Failed to start installer: No such file or directory (os error 2)");
  EXPECT_FALSE(exit_within(1.2).has_value());
}

TEST_F(Update, BeginAndChunkErrors) {
  EXPECT_EQ(error_of(call("kelvo_update_chunk", {{"data", "YWJj"}})), "no download in progress");
  // Still without a download, yet the answer is about the data: the base64 is decoded before the
  // slot is looked at. The '-' belongs to the URL variant of the alphabet, which is refused.
  EXPECT_EQ(error_of(call("kelvo_update_chunk", {{"data", "YW-Jj"}})), "bad base64");
  EXPECT_EQ(error_of(call("kelvo_update_begin", {{"filename", "..."}})), "bad installer name");
  EXPECT_EQ(error_of(call("kelvo_update_begin", {{"filename", "kelvo.zip"}})), "unsupported installer kind");

  // total null counts as not given.
  download("n.deb", "abc", nullptr);
  // An unknown total is reported as 0 and the percent as -1, while the received count goes on as
  // usual.
  EXPECT_EQ(app_->emitted().back().second, Json({{"received", 3}, {"total", 0}, {"percent", -1}}));
  auto before = app_->emitted().size();
  EXPECT_EQ(error_of(call("kelvo_update_chunk", {{"data", "%%%"}})), "bad base64");
  EXPECT_EQ(app_->emitted().size(), before) << "a failed piece reports no progress";

  // The update folder cannot be made under a file.
  std::ofstream(root_ / "plain") << "x";
  ::setenv("TMPDIR", (root_ / "plain").c_str(), 1);
  // The error names the plain file itself and not the update folder that was to be made under it.
  EXPECT_EQ(error_of(call("kelvo_update_begin", {{"filename", "a.deb"}})),
            (root_ / "plain").string() + ": not a real directory (a link or another kind of file)");
}

// An AppImage that, run, writes `text` into the file `mark`.
std::string marking_script(const fs::path& mark, const std::string& text) {
  return "#!/bin/sh\necho '" + text + "' > '" + mark.string() + "'\n";
}

// "SWAPPED!" and "original" both have eight letters, so the two scripts are equally long and a
// check of the size alone would miss the swap. The install must notice that the name now leads to
// something other than the file it wrote.
TEST_F(Update, TheAppImageThatStartsIsTheFileThatWasChecked) {
  auto mark = root_ / "ran";
  auto victim = root_ / "victim";
  struct Case {
    const char* what;
    std::function<void(const fs::path& file)> swap;
  } cases[] = {
      {"a file of the same size renamed over it",
       [&](const fs::path& file) {
         // Written under another name first: the rename puts a different file under the old name,
         // while writing in place would keep the same file and change only its content.
         std::ofstream(root_ / "swap") << marking_script(mark, "SWAPPED!");
         fs::rename(root_ / "swap", file);
       }},
      {"a link to another program of the same size",
       [&](const fs::path& file) {
         std::ofstream(victim) << marking_script(mark, "SWAPPED!");
         ::chmod(victim.c_str(), 0644);
         // The name has to be free, since creating a link over an existing file fails.
         fs::remove(file);
         fs::create_symlink(victim, file);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = download("Kelvo.AppImage", marking_script(mark, "original"));
    c.swap(path);
    EXPECT_EQ(error_of(call("kelvo_update_install", Json::object())), "incomplete download");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // room for a wrongly started program
    // `mark` appears only if one of the scripts ran, and its text tells which one.
    EXPECT_FALSE(fs::exists(mark)) << "what ran: " << fake::read_file(mark);
    fs::remove(victim);
  }
  EXPECT_FALSE(exit_within(0.1).has_value());

  // Untouched, it starts, with the execute bit for its owner alone.
  std::string path = download("Kelvo.AppImage", marking_script(mark, "original"));
  ASSERT_TRUE(call("kelvo_update_install", Json::object()).ok);
  EXPECT_EQ(wait_lines(mark, 1), std::vector<std::string>{"original"});
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits along with setuid, setgid and
  // sticky, so none of those may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(Update, AFolderAnotherAccountMadeIsRefusedBeforeItCanSwapTheInstaller) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  ::chmod(root_.c_str(), 0755);
  ::chmod((root_ / "tmp").c_str(), 01777);  // shared like /tmp
  auto folder = root_ / "tmp" / "kelvo-update";
  // The folder is open to everybody, so writing into it would work; its owner is the one thing
  // that can lead to the refusal.
  ASSERT_EQ(fake::run_as_other_account("mkdir -m 0777 '" + folder.string() + "'"), 0);
  auto mark = root_ / "tmp" / "ran";
  auto begun = call("kelvo_update_begin", {{"filename", "Kelvo.AppImage"}});
  ASSERT_FALSE(begun.ok) << "accepted " << begun.value;
  EXPECT_EQ(error_of(begun), folder.string() + ": owned by another user");
  // The refusal comes before a file is made, so nothing is left behind in the foreign folder.
  EXPECT_TRUE(fs::is_empty(folder));

  // The swap the other account would make between the last chunk and the install.
  EXPECT_EQ(fake::run_as_other_account("printf '%s' \"" + marking_script(mark, "SWAPPED!") + "\" > '" +
                                       (folder / "Kelvo.AppImage").string() + "'"),
            0);
  // A refused begin leaves the slot empty, so the file that now lies at the expected place is
  // never considered.
  EXPECT_EQ(error_of(call("kelvo_update_install", Json::object())), "no download in progress");
  EXPECT_FALSE(fs::exists(mark));
}

// Another of the maker's programs made the update folder with the default mode (0775 under a
// umask of 002): it is this user's, so it is made private again and used.
TEST_F(Update, AnOwnUpdateFolderOthersMayWriteIsMadePrivateAndUsed) {
  auto folder = root_ / "tmp" / "kelvo-update";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // mkdir's mode is cut down by the umask, so the exact 0775 is set in a step of its own.
  ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
  EXPECT_EQ(download("Kelvo.AppImage", "#!/bin/sh\n"), (folder / "Kelvo.AppImage").string());
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(Update, FilesAreMadeForTheUserAlone) {
  ::umask(0);  // a careless umask must not widen them
  // With a umask of 0 the modes asked for reach the disk unchanged, so a file or folder made with
  // wider bits would be seen here.
  std::string path = download("Setup.exe", "MZ");
  ::umask(022);
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "tmp" / "kelvo-update").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // No execute bit after the download; an AppImage gets its own only at the install.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(Update, ARelativeTemporaryFolderStillGivesFullPaths) {
  auto cwd = fs::current_path();
  // From here the relative "tmp" would lead to a folder that exists, so it is turned down for
  // being relative and not for being missing.
  fs::current_path(root_);
  ::setenv("TMPDIR", "tmp", 1);
  std::string name = "kl-relative-" + std::to_string(::getpid()) + ".exe";
  auto begun = call("kelvo_update_begin", {{"filename", name}});
  // Put back before the first ASSERT, which may leave the test early and would strand the
  // following tests in a folder that is removed.
  fs::current_path(cwd);
  ASSERT_TRUE(begun.ok) << begun.value;
  // The cache folder takes over. Nothing has made it so far, so begin also creates the missing
  // parent.
  EXPECT_EQ(fs::path(begun.value.get<std::string>()), root_ / "cache" / "kelvo-update" / name)
      << "a relative TMPDIR is not taken";
  EXPECT_FALSE(fs::exists(root_ / "tmp" / "kelvo-update"));
}

// An application whose event loop cannot be asked to end.
class NoLoopApp final : public webshell::AppHandle {
 public:
  const webshell::Context& context() const override { return context_; }
  webshell::Runtime& runtime() override { return runtime_; }
  std::expected<webshell::Window, std::string> create_window(const webshell::WindowSettings&) override {
    return std::unexpected("no windows");
  }
  std::optional<webshell::Window> get_window(std::string_view) override { return std::nullopt; }
  std::vector<webshell::Window> windows() override { return {}; }
  webshell::Status emit(std::string_view, const Json&) override { return {}; }
  // The one answer this test depends on: asking for the exit fails, so the caller has to end the
  // process itself. The other members only fill the interface.
  webshell::Status request_exit(int) override { return std::unexpected("event loop gone"); }

 private:
  webshell::Context context_;
  webshell::Runtime runtime_{1, 1};
};

TEST(ExitAfterUpdateStart, EndsTheProcessWithZeroWhenTheLoopCannotBeAsked) {
  // Runs in a child process, as the call is meant to end it. If the call returned, the child would
  // end with 3 and the test would fail.
  EXPECT_EXIT(
      {
        shell::exit_after_update_start(std::make_shared<NoLoopApp>());
        std::_Exit(3);  // not reached when the fallback works
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
