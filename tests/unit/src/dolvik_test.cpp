// The app store: downloads into the temporary folder, silent installs through a fake `cmd`,
// the installed-program scan through a fake `powershell`, launches through a fake `explorer.exe`.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "src/command_table.h"
#include "src/dolvik/dolvik_commands.h"
#include "src/dolvik/download.h"
#include "src/dolvik/install.h"
#include "src/dolvik/installed.h"
#include "tests/unit/platform/fake_programs.h"
#include "webshell/testing/testing.h"

namespace {

namespace fs = std::filesystem;
using webshell::Json;
using webshell::testing::TestApp;
using webshell::testing::TestResolver;
using webshell::testing::TestWindow;

struct Answer {
  bool ok;
  Json value;
};

// A private TMPDIR, cache folder and PATH folder for each test; the app holds a fresh app-store
// slot.
class Dolvik : public ::testing::Test {
 protected:
  void SetUp() override { app_->manage(std::make_shared<shell::DolvikSlot>()); }

  Answer call(void (*handler)(webshell::InvokeMessage&), const std::string& command, Json args = Json::object()) {
    auto a = webshell::testing::answer(app_, std::make_shared<TestWindow>("main"), command, std::move(args), handler, 20);
    if (!a) return {false, "<no answer>"};
    return {a->ok, a->value};
  }
  Answer begin(Json args) { return call(shell::cmd_kelvo_dolvik_begin, "kelvo_dolvik_begin", std::move(args)); }
  Answer chunk(std::string data) {
    return call(shell::cmd_kelvo_dolvik_chunk, "kelvo_dolvik_chunk", {{"data", std::move(data)}});
  }
  Answer cancel() { return call(shell::cmd_kelvo_dolvik_cancel, "kelvo_dolvik_cancel"); }
  Answer install(Json args = Json::object()) {
    return call(shell::cmd_kelvo_dolvik_install, "kelvo_dolvik_install", std::move(args));
  }

  shell::DownloadState slot_state() { return ***app_->state<shell::DolvikSlot>()->lock(); }
  fs::path folder() const { return tmp_ / "kelvo-dolvik"; }

  // A `cmd` that logs its arguments (one bracketed line) and whether the installer was on disk.
  fs::path fake_cmd(int exit_code = 0) {
    auto log = programs_.file("cmd.log");
    programs_.add("cmd", "{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; } >> '" + log.string() +
                             "'\n"
                             "for a in \"$@\"; do [ -s \"$a\" ] && echo present >> '" + log.string() +
                             "'; done\n"
                             "exit " + std::to_string(exit_code));
    return log;
  }

  testing_support::TempDir tmp_dir_;
  const fs::path& tmp_ = tmp_dir_.path();
  // Declared before the app, so it goes after it: the app's runtime waits for its tasks while the fake
  // programs and the gate files they wait on are still there.
  fake::Programs programs_;
  testing_support::EnvGuard tmpdir_{"TMPDIR", tmp_.string()};
  testing_support::EnvGuard cache_{"XDG_CACHE_HOME", (tmp_ / "cache").string()};
  std::shared_ptr<TestApp> app_ = std::make_shared<TestApp>();
};

// A file that the fake programs and pool tasks wait for; made at the latest when the test ends,
// so that a failing test ends too.
class Gate {
 public:
  explicit Gate(fs::path path) : path_(std::move(path)) {}
  ~Gate() { open(); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  void open() const { std::ofstream(path_) << ""; }
  const fs::path& path() const { return path_; }
  // Shell text that waits for the gate, 30 s at the most.
  std::string wait_script() const {
    return "timeout 30 sh -c 'while [ ! -e \"$0\" ]; do sleep 0.02; done' '" + path_.string() + "'\n";
  }

 private:
  fs::path path_;
};

using testing_support::read_file;

TEST_F(Dolvik, BeginCleansTheNameAndCreatesTheFolderInTheTemporaryFolder) {
  auto a = begin({{"filename", "../x\\Setup (2).EXE"}, {"total", nullptr}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, (folder() / "Setup2.EXE").string());
  EXPECT_TRUE(fs::is_regular_file(folder() / "Setup2.EXE"));
  auto st = slot_state();
  EXPECT_EQ(st.path, folder() / "Setup2.EXE");
  EXPECT_EQ(st.total, 0u);
  EXPECT_EQ(st.written, 0u);

  // Refused names leave the open download as it was and create nothing.
  struct Case {
    Json args;
    std::string error;
  } refused[] = {
      {{{"filename", ".exe"}}, "unsupported installer kind"},
      {{{"filename", "\u0628\u0631\u0646\u0627\u0645\u0647.exe"}}, "unsupported installer kind"},
      {{{"filename", std::string(125, 'a') + ".exe"}}, "bad installer name"},
      {{{"filename", "()"}}, "bad installer name"},
  };
  for (const auto& c : refused) {
    auto r = begin(c.args);
    EXPECT_FALSE(r.ok) << c.args;
    EXPECT_EQ(r.value, c.error) << c.args;
  }
  EXPECT_EQ(slot_state().path, folder() / "Setup2.EXE");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);

  // Argument decoding comes before anything else.
  EXPECT_FALSE(begin({{"total", 3}}).ok);
  EXPECT_FALSE(begin({{"filename", "a.exe"}, {"total", -1}}).ok);
  EXPECT_FALSE(begin({{"filename", "a.exe"}, {"total", "10"}}).ok);
}

// Folders another account made or could change: begin refuses them and touches nothing there.
TEST_F(Dolvik, BeginRefusesAFolderThatIsNotTheUsersOwn) {
  auto victim = tmp_ / "victim";
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* reason;
  } cases[] = {
      {"a link in place of the folder",
       [&] {
         fs::create_directory(tmp_ / "elsewhere");
         ::chmod((tmp_ / "elsewhere").c_str(), 0700);
         fs::create_symlink(victim, tmp_ / "elsewhere" / "Setup.exe");
         fs::create_directory_symlink(tmp_ / "elsewhere", folder());
       },
       "not a real directory"},
      {"a file in place of the folder", [&] { std::ofstream(folder()) << "x"; }, "not a real directory"},
      {"an own folder in a temporary folder that anyone may rename in",
       [&] {
         fs::create_directories(tmp_ / "open" / "kelvo-dolvik");
         ::chmod((tmp_ / "open").c_str(), 0777);
         ::chmod((tmp_ / "open" / "kelvo-dolvik").c_str(), 0700);
         ::setenv("TMPDIR", (tmp_ / "open").c_str(), 1);
       },
       "writable by other users"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(victim) << "keep";
    c.plant();
    auto a = begin({{"filename", "Setup.exe"}});
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.value.get<std::string>().find(c.reason), std::string::npos) << a.value;
    EXPECT_EQ(read_file(victim), "keep");
    EXPECT_FALSE(slot_state().path);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    for (const char* planted : {"kelvo-dolvik", "elsewhere", "open"}) fs::remove_all(tmp_ / planted);
  }
}

// A folder of this user's that others may write (made with the default mode by another of the
// maker's programs, or under a careless umask) is made private again and used; a link planted at
// the installer's name while it was open is replaced, not written through.
TEST_F(Dolvik, BeginMakesAnOwnFolderThatOthersMayWritePrivateAndUsesIt) {
  auto victim = tmp_ / "victim";
  for (mode_t mode : {0775, 0777}) {
    SCOPED_TRACE(mode);
    std::ofstream(victim) << "keep";
    fs::create_directory(folder());
    ::chmod(folder().c_str(), mode);
    fs::create_symlink(victim, folder() / "Setup.exe");
    auto a = begin({{"filename", "Setup.exe"}});
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value, (folder() / "Setup.exe").string());
    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(chunk("YWJj").value, 3u);
    EXPECT_EQ(read_file(folder() / "Setup.exe"), "abc");
    EXPECT_EQ(read_file(victim), "keep");
    ASSERT_TRUE(cancel().ok);
    fs::remove_all(folder());
  }
}

TEST_F(Dolvik, AFolderOfAnotherAccountIsRefusedAndItCannotSwapInOurs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  ::chmod(tmp_.c_str(), 01777);  // shared like /tmp
  if (fake::run_as_other_account("test -w '" + tmp_.string() + "'") != 0)
    GTEST_SKIP() << "the other account cannot reach " << tmp_;
  auto victim = tmp_ / "victim";
  std::ofstream(victim) << "keep";
  // The other account was first: its folder, open to all, with a link at the installer's name.
  ASSERT_EQ(fake::run_as_other_account("mkdir -m 0777 '" + folder().string() + "' && ln -s '" + victim.string() +
                                       "' '" + (folder() / "Setup.exe").string() + "'"),
            0);
  auto refused = begin({{"filename", "Setup.exe"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.value.get<std::string>().find("owned by another user"), std::string::npos) << refused.value;
  EXPECT_EQ(read_file(victim), "keep");

  // In the user's own folder it can neither put a file of its own at the name nor move the folder.
  fs::remove_all(folder());
  auto log = fake_cmd(0);
  ASSERT_TRUE(begin({{"filename", "Setup.exe"}}).ok);
  ASSERT_EQ(chunk("YWJj").value, 3u);
  std::string swap = "printf xyz > '" + (tmp_ / "swap").string() + "' || exit 9\n" + "mv -f '" +
                     (tmp_ / "swap").string() + "' '" + (folder() / "Setup.exe").string() +
                     "' 2>/dev/null && exit 1\n" + "mv '" + folder().string() + "' '" + (tmp_ / "moved").string() +
                     "' 2>/dev/null && exit 2\n" + "exit 0";
  EXPECT_EQ(fake::run_as_other_account(swap), 0);
  ASSERT_EQ(install().value, (Json{{"exit", 0}}));
  EXPECT_EQ(fake::read_lines(log).back(), "present");
}

TEST_F(Dolvik, ChunksAppendAndAnswerTheRunningSum) {
  ASSERT_TRUE(begin({{"filename", "tool.msi"}, {"total", 6}}).ok);
  EXPECT_EQ(chunk("YWJj").value, 3u);
  EXPECT_EQ(chunk("").value, 3u);
  EXPECT_EQ(chunk("ZGVm").value, 6u);
  auto bad = chunk("ZG-Vm");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, "bad base64");
  EXPECT_EQ(read_file(folder() / "tool.msi"), "abcdef");
  EXPECT_EQ(slot_state().total, 6u);

  // The same name again empties the file and counts from 0.
  ASSERT_TRUE(begin({{"filename", "tool.msi"}}).ok);
  EXPECT_EQ(read_file(folder() / "tool.msi"), "");
  EXPECT_EQ(chunk("YQ").value, 1u);
}

TEST_F(Dolvik, ChunkAndInstallFollowNoLinkAtTheInstallersName) {
  auto log = fake_cmd(0);
  auto victim = tmp_ / "victim";
  std::ofstream(victim) << "abc";
  ASSERT_TRUE(begin({{"filename", "a.exe"}}).ok);
  ASSERT_EQ(chunk("YWJj").value, 3u);
  fs::remove(folder() / "a.exe");
  fs::create_symlink(victim, folder() / "a.exe");
  auto appended = chunk("ZGVm");
  EXPECT_FALSE(appended.ok);
  EXPECT_EQ(read_file(victim), "abc");
  EXPECT_EQ(install().value, "incomplete download");
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(read_file(victim), "abc");
}

TEST_F(Dolvik, AFileSwappedInBetweenChunkAndInstallIsNotRun) {
  auto log = fake_cmd(0);
  ASSERT_TRUE(begin({{"filename", "Setup.exe"}, {"total", 3}}).ok);
  ASSERT_EQ(chunk("YWJj").value, 3u);
  std::ofstream(tmp_ / "swap") << "xyz";  // the same size, other bytes
  fs::rename(tmp_ / "swap", folder() / "Setup.exe");
  EXPECT_EQ(install().value, "incomplete download");
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(read_file(folder() / "Setup.exe"), "xyz") << "a file the download did not make is not removed";
}

TEST_F(Dolvik, TwoInstallsOfOneNameKeepEachOthersFiles) {
  // Each `cmd` opens its installer as it starts, then waits for the gate and logs what it read.
  auto log = programs_.file("cmd.log");
  Gate gate(programs_.file("gate"));
  programs_.add("cmd", "exec 3< \"$5\"\necho started >> '" + log.string() + "'\n" + gate.wait_script() +
                           "echo \"ran: $(cat <&3)\" >> '" + log.string() + "'");
  ASSERT_TRUE(begin({{"filename", "a.exe"}}).ok);
  ASSERT_EQ(chunk("QUFB").value, 3u);  // AAA
  auto first = std::make_shared<TestResolver>();
  auto m = webshell::testing::message(app_, std::make_shared<TestWindow>("main"), "kelvo_dolvik_install",
                                      Json::object(), first);
  std::thread caller([&] { shell::cmd_kelvo_dolvik_install(m); });  // may answer later, or wait for it
  ASSERT_TRUE(testing_support::wait_until([&] { return fake::read_lines(log).size() == 1; }));

  // The second download of the same name, while the first installer runs.
  ASSERT_TRUE(begin({{"filename", "a.exe"}}).ok);
  ASSERT_EQ(chunk("QkJCQg").value, 4u);  // BBBB
  gate.open();
  auto a = first->wait(20);
  caller.join();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->value, (Json{{"exit", 0}}));
  EXPECT_EQ(fake::read_lines(log).at(1), "ran: AAA");
  EXPECT_EQ(read_file(folder() / "a.exe"), "BBBB") << "the first install removes only its own file";

  EXPECT_EQ(install().value, (Json{{"exit", 0}}));
  EXPECT_EQ(fake::read_lines(log).back(), "ran: BBBB");
  EXPECT_FALSE(fs::exists(folder() / "a.exe"));
}

// The first install waits for a free thread of the blocking pool while the page begins the same
// name again: `cmd` takes the installer by its path, which by then names the second, unchecked
// download, so the first install runs nothing.
TEST_F(Dolvik, AnInstallWaitingForThePoolRunsNoFileButTheOneItChecked) {
  auto log = programs_.file("cmd.log");
  programs_.add("cmd", "echo \"ran: $(cat \"$5\")\" >> '" + log.string() + "'");
  Gate gate(programs_.file("gate"));
  for (int i = 0; i < 2; ++i)  // every thread of the test runtime's blocking pool
    app_->runtime().spawn_blocking(
        [path = gate.path()] { testing_support::wait_until([&] { return fs::exists(path); }, std::chrono::seconds(20)); });
  ASSERT_TRUE(begin({{"filename", "a.exe"}, {"total", 3}}).ok);
  ASSERT_EQ(chunk("QUFB").value, 3u);  // AAA
  auto first = std::make_shared<TestResolver>();
  auto m = webshell::testing::message(app_, std::make_shared<TestWindow>("main"), "kelvo_dolvik_install",
                                      Json::object(), first);
  shell::cmd_kelvo_dolvik_install(m);
  // The next download of that name, two bytes of four so far.
  ASSERT_TRUE(begin({{"filename", "a.exe"}, {"total", 4}}).ok);
  ASSERT_EQ(chunk("QkI").value, 2u);  // BB
  gate.open();
  auto a = first->wait(20);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->value, "download replaced");
  EXPECT_TRUE(fake::read_lines(log).empty()) << "the first install ran another file";
  EXPECT_EQ(read_file(folder() / "a.exe"), "BB") << "the second download is left as it is";
}

TEST_F(Dolvik, SlowScansHoldUpNoOtherTask) {
  Gate gate(programs_.file("gate"));
  programs_.add("powershell", gate.wait_script() + "echo '[]'");
  auto dispatch = [&](const std::string& command) {
    auto resolver = std::make_shared<TestResolver>();
    auto m = webshell::testing::message(app_, std::make_shared<TestWindow>("main"), command, Json::object(),
                                        resolver);
    EXPECT_TRUE(shell::dispatch_command(m));
    return resolver;
  };
  // More scans than the runtime has workers, then a quick task command.
  std::vector<std::shared_ptr<TestResolver>> scans;
  for (int i = 0; i < 5; ++i) scans.push_back(dispatch("kelvo_dolvik_installed"));
  auto quick = dispatch("kelvo_dolvik_install")->wait(20);
  ASSERT_TRUE(quick) << "the quick task waited behind the scans";
  EXPECT_EQ(quick->value, "no download in progress");
  for (const auto& scan : scans) EXPECT_FALSE(scan->settled()) << "a scan ended before its gate opened";
  gate.open();
  for (const auto& scan : scans) {
    auto a = scan->wait(20);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->value, Json::array());
  }
}

TEST_F(Dolvik, ARelativeTemporaryFolderStillGivesFullPaths) {
  auto log = fake_cmd(0);
  auto cwd = fs::current_path();
  fs::current_path(tmp_);
  ::setenv("TMPDIR", "rel", 1);
  std::string name = "kl-relative-" + std::to_string(::getpid()) + ".exe";
  auto begun = begin({{"filename", name}});
  fs::current_path(cwd);
  ASSERT_TRUE(begun.ok) << begun.value;
  fs::path path = begun.value.get<std::string>();
  EXPECT_EQ(path, tmp_ / "cache" / "kelvo-dolvik" / name) << "a relative TMPDIR is not taken";
  ASSERT_EQ(chunk("YWJj").value, 3u);
  EXPECT_EQ(install().value, (Json{{"exit", 0}}));
  EXPECT_EQ(fake::read_lines(log).at(0), "[/C][start][][/wait][" + path.string() + "][/S]");
  EXPECT_FALSE(fs::exists(tmp_ / "rel"));
}

// The temporary folder as the environment may spell it: each names the same own folder, and the
// full path given is the real one. One that is missing is made for this user alone, whatever
// the umask.
TEST_F(Dolvik, TheTemporaryFolderAsTheEnvironmentSpellsIt) {
  fs::create_directory(tmp_ / "sub");
  fs::create_directory_symlink(tmp_, tmp_ / "link");
  for (std::string spelled : {"/" + tmp_.string(), tmp_.string() + "/./", (tmp_ / "sub" / "..").string(),
                              (tmp_ / "link").string()}) {
    SCOPED_TRACE(spelled);
    ::setenv("TMPDIR", spelled.c_str(), 1);
    auto a = begin({{"filename", "a.exe"}});
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value, (folder() / "a.exe").string());
  }

  auto made = tmp_ / "missing" / "tmp";
  ::setenv("TMPDIR", made.c_str(), 1);
  mode_t old = ::umask(0);
  auto a = begin({{"filename", "a.exe"}});
  ::umask(old);
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, (made / "kelvo-dolvik" / "a.exe").string());
  for (const auto& dir : {tmp_ / "missing", made}) {
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << dir << " is open to others";
  }
}

TEST_F(Dolvik, CancelDropsTheDownloadAndItsFile) {
  EXPECT_TRUE(cancel().ok);  // nothing open: still fine
  ASSERT_TRUE(begin({{"filename", "a.exe"}, {"total", 9}}).ok);
  ASSERT_EQ(chunk("YWJj").value, 3u);
  auto a = cancel();
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());
  EXPECT_FALSE(fs::exists(folder() / "a.exe"));
  auto st = slot_state();
  EXPECT_FALSE(st.path);
  EXPECT_EQ(st.total, 0u);
  EXPECT_EQ(st.written, 0u);
  EXPECT_EQ(chunk("YWJj").value, "no download in progress");
  EXPECT_TRUE(fs::is_directory(folder()));  // the folder stays
}

TEST_F(Dolvik, InstallRunsTheInstallerSilentlyAndDeletesIt) {
  auto log = fake_cmd(3);
  ASSERT_TRUE(begin({{"filename", "Setup.exe"}}).ok);
  ASSERT_EQ(chunk("YWJj").value, 3u);
  // `kind` plays no part: an .exe runs with /S whatever it says.
  auto a = install({{"kind", "msi"}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, (Json{{"exit", 3}}));
  auto file = (folder() / "Setup.exe").string();
  EXPECT_EQ(fake::read_lines(log), (std::vector<std::string>{"[/C][start][][/wait][" + file + "][/S]", "present"}));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(slot_state().path);
  EXPECT_EQ(install().value, "no download in progress");
}

TEST_F(Dolvik, InstallPicksTheRunnerByTheFilesKind) {
  struct Case {
    std::string name;
    std::vector<std::string> args;  // with @ for the file's path
  } cases[] = {
      {"Setup.MSI", {"/C", "start", "", "/wait", "msiexec", "/i", "@", "/qn"}},
      {"tool.appimage", {"/C", "start", "", "/wait", "@", "/S"}},
      {"tool.deb", {"/C", "start", "", "/wait", "@", "/S"}},
      {"x.msi.exe", {"/C", "start", "", "/wait", "@", "/S"}},
  };
  auto log = fake_cmd(0);
  for (const auto& c : cases) {
    fs::remove(log);
    ASSERT_TRUE(begin({{"filename", c.name}, {"total", 2}}).ok);
    ASSERT_EQ(chunk("YWI").value, 2u);
    ASSERT_EQ(install().value, (Json{{"exit", 0}})) << c.name;
    std::string expected;
    for (const auto& arg : c.args) expected += "[" + (arg == "@" ? (folder() / c.name).string() : arg) + "]";
    EXPECT_EQ(fake::read_lines(log).at(0), expected) << c.name;
  }
}

TEST_F(Dolvik, InstallRefusesAnIncompleteFileAndDeletesIt) {
  auto log = fake_cmd(0);
  struct Case {
    const char* what;
    Json total;
    std::string data;
    std::string tamper;  // appended behind the shell's back
  } cases[] = {
      {"announced 4, written 3", 4, "YWJj", ""},
      {"empty, nothing announced", nullptr, "", ""},
      {"empty, 0 announced", 0, "", ""},
      {"longer on disk than written", nullptr, "YWJj", "x"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(begin({{"filename", "a.exe"}, {"total", c.total}}).ok);
    ASSERT_TRUE(chunk(c.data).ok);
    if (!c.tamper.empty()) std::ofstream(folder() / "a.exe", std::ios::app) << c.tamper;
    auto a = install();
    EXPECT_EQ(a.value, "incomplete download") << c.what;
    EXPECT_FALSE(fs::exists(folder() / "a.exe")) << c.what;
    EXPECT_FALSE(slot_state().path) << c.what;
  }
  // A file gone from disk is incomplete too.
  ASSERT_TRUE(begin({{"filename", "a.exe"}}).ok);
  ASSERT_TRUE(chunk("YWJj").ok);
  fs::remove(folder() / "a.exe");
  EXPECT_EQ(install().value, "incomplete download");
  EXPECT_FALSE(fs::exists(log));  // no installer ever ran
}

TEST_F(Dolvik, InstallWithoutACommandProcessorKeepsTheFile) {
  ::setenv("PATH", programs_.dir().c_str(), 1);  // no `cmd` anywhere
  ASSERT_TRUE(begin({{"filename", "a.exe"}, {"total", 3}}).ok);
  ASSERT_TRUE(chunk("YWJj").ok);
  auto a = install();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(folder() / "a.exe"));
  EXPECT_FALSE(slot_state().path);
}

TEST_F(Dolvik, InstallAbandonedByAStoppingRuntimeReportsIt) {
  fake_cmd(0);
  shell::DolvikSlot slot;
  ASSERT_TRUE(shell::dolvik::begin(slot, "a.exe", std::nullopt, folder()));
  ASSERT_TRUE(shell::dolvik::chunk(slot, "YWJj"));
  webshell::Runtime runtime(1, 1);
  runtime.shutdown();  // the blocking pool runs nothing more
  std::optional<std::expected<std::int32_t, std::string>> result;
  shell::dolvik::install(slot, runtime, [&](const auto& r) { result = r; });
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), "runtime is shutting down");
  EXPECT_TRUE(fs::exists(folder() / "a.exe"));
  EXPECT_FALSE((**slot.lock())->path);
}

// --- installed programs

TEST(DolvikInstalled, ParsesThePowerShellOutput) {
  auto rec = [](std::string key, std::string location, std::string icon) {
    return Json{{"key", key}, {"name", "N"}, {"version", "1"}, {"location", location}, {"icon", icon}};
  };
  struct Case {
    std::string out;
    Json want;
  } cases[] = {
      {"[]", Json::array()},
      {"", Json::array()},
      {"not json", Json::array()},
      {"42", Json::array()},
      {"\"text\"", Json::array()},
      {"\xEF\xBB\xBF\xEF\xBB\xBF  \r\n[" + rec("k", "C:\\K", "").dump() + "]\r\n", Json::array({rec("k", "C:\\K", "")})},
      // A lone record (ConvertTo-Json of one item) is a list of one.
      {rec("k", "", "\"C:\\Program Files\\Kelvo\\app.exe\",0").dump(),
       Json::array({rec("k", "C:\\Program Files\\Kelvo", "\"C:\\Program Files\\Kelvo\\app.exe\",0")})},
      // Invalid UTF-8 is replaced, not a failure.
      {"[{\"key\":\"a\xFF\"}]", Json::array({{{"key", "a\uFFFD"}}})},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::dolvik::parse_installed_programs(c.out), c.want) << c.out;
}

TEST(DolvikInstalled, FixesTheLocationFromTheIcon) {
  struct Case {
    Json record;
    Json location;  // null: left as it was
  } cases[] = {
      {{{"location", ""}, {"icon", "\"C:\\Kelvo\\App\\app.exe\",0"}}, "C:\\Kelvo\\App"},
      {{{"icon", "/opt/kelvo/bin/app"}}, "/opt/kelvo/bin"},
      {{{"location", 5}, {"icon", "C:\\app.exe"}}, "C:\\"},
      {{{"location", ""}, {"icon", "app.exe,1"}}, ""},
      {{{"location", ""}, {"icon", ""}}, ""},
      {{{"location", "D:\\Keep"}, {"icon", "C:\\Other\\a.exe"}}, "D:\\Keep"},
      {{{"location", ""}, {"icon", "C:\\"}}, ""},
      {{{"icon", "/"}}, nullptr},
      {{{"icon", 7}}, nullptr},
  };
  for (auto c : cases) {
    Json before = c.record;
    shell::dolvik::fix_install_location(c.record);
    if (c.location.is_null()) EXPECT_EQ(c.record, before);
    else EXPECT_EQ(c.record["location"], c.location) << before;
  }
}

TEST(DolvikInstalled, ScanRunsPowerShellWithTheScript) {
  fake::Programs programs;
  auto log = programs.file("ps.log");
  programs.add("powershell", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log.string() +
                                 "'\necho 'noise on stderr' >&2\n"
                                 "printf '%s' '[{\"key\":\"KelvoApp\",\"name\":\"Kelvo App\",\"version\":\"2.1\","
                                 "\"location\":\"\",\"icon\":\"C:\\\\K\\\\a.exe,0\"}]'\nexit 1");
  auto apps = shell::dolvik::scan_installed_programs();
  EXPECT_EQ(apps, Json::parse(R"([{"key":"KelvoApp","name":"Kelvo App","version":"2.1","location":"C:\\K",
                                  "icon":"C:\\K\\a.exe,0"}])"));
  std::string script(shell::dolvik::kScanScript);
  auto args = fake::read_lines(log);
  EXPECT_EQ(args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                                            script}));
  EXPECT_TRUE(script.starts_with("[Console]::OutputEncoding=[Text.Encoding]::UTF8; $r=@();"));
  EXPECT_NE(script.find("-match '\u06A9\u0644\u0648\u0648|kelvo'"), std::string::npos);
  EXPECT_TRUE(script.ends_with("ConvertTo-Json -InputObject @($r) -Compress"));
}

TEST(DolvikInstalled, CommandGivesAnEmptyListWhenTheScanFails) {
  fake::Programs programs;
  ::setenv("PATH", programs.dir().c_str(), 1);  // no powershell at all
  auto app = std::make_shared<TestApp>();
  auto a = webshell::testing::answer(app, std::make_shared<TestWindow>("main"), "kelvo_dolvik_installed",
                                     Json::object(), shell::cmd_kelvo_dolvik_installed);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->ok);
  EXPECT_EQ(a->value, Json::array());
}

// --- launch

class DolvikLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = programs_.file("explorer.log");
    programs_.add("explorer.exe", "printf '[%s]\\n' \"$@\" >> '" + log_.string() + "'");
    root_ = programs_.dir() / "tree";
  }
  fs::path make(const std::string& rel, bool dir = false) {
    auto p = root_ / rel;
    fs::create_directories(dir ? p : p.parent_path());
    if (!dir) std::ofstream(p) << "x";
    return p;
  }
  // The one argument explorer.exe got.
  std::string launched() {
    if (!testing_support::wait_until([&] { return !fake::read_lines(log_).empty(); })) return "<not started>";
    auto lines = fake::read_lines(log_);
    fs::remove(log_);
    return lines.size() == 1 ? lines[0] : "<" + std::to_string(lines.size()) + " lines>";
  }

  fake::Programs programs_;
  fs::path log_, root_;
};

// The name test and the existence test hold for the file that would start, however the path
// gets there; each of the refused cases used to reach explorer.exe.
TEST_F(DolvikLaunch, JudgesThePathAsItWillBeOpened) {
  using namespace std::string_literals;
  const fs::path other = make("Other/app.exe");
  const fs::path app = make("Kelvo/app.exe");
  make("Kelvo/App/App.exe");
  make("kelvo-x", true);
  make("kelvo\\..\\Other/app.exe");  // one folder of that odd name here; Windows reads it as ".."
  make("Kelvo/CON.exe");
  make("Kelvo/Links", true);
  fs::create_symlink(other, root_ / "Kelvo/Links/A.exe");
  fs::create_symlink(other, root_ / "Kelvo/out.exe");
  fs::create_symlink(root_ / "nowhere.exe", root_ / "Kelvo/dangling.exe");
  fs::create_symlink(app, root_ / "Other/kelvo-link.exe");
  const std::string r = root_.string();
  struct Case {
    std::string path;
    std::string result;  // the error, or "=" and what explorer.exe gets
  } cases[] = {
      {"/usr/bin/env\0kelvo"s, "path holds a NUL byte"},
      {r + "/Kelvo/app.exe\0"s, "path holds a NUL byte"},
      {r + "/kelvo-x/../Other/app.exe", "not a Kelvo program"},
      {r + "/kelvo\\..\\Other/app.exe", "not a Kelvo program"},
      {"C:\\Windows\\System32\\kelvo\\..\\cmd.exe", "not a Kelvo program"},
      {r + "/Kelvo/out.exe", "not a Kelvo program"},
      {r + "/Kelvo/Links", "not a Kelvo program"},
      {r + "/Kelvo/dangling.exe", "not installed"},
      {"/" + r + "/Kelvo/app.exe", "not installed"},
      {"\\\\host\\kelvo\\x.exe", "not installed"},
      {"\\\\?\\C:\\kelvo\\x.exe", "not installed"},
      {"\\\\.\\kelvo", "not installed"},
      {"\\??\\C:\\kelvo\\x.exe", "not installed"},
      {r + "/Kelvo/CON.exe", "not installed"},
      {r + "/Kelvo/nul", "not installed"},
      // Passing ones start the resolved file.
      {r + "/Other/kelvo-link.exe", "=" + app.string()},
      {r + "/Kelvo/./App/../app.exe", "=" + app.string()},
      {r + "/Kelvo/App/.", "=" + (root_ / "Kelvo/App/App.exe").string()},
  };
  for (const auto& c : cases) {
    auto r = shell::dolvik::launch(c.path);
    if (c.result.starts_with("=")) {
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      EXPECT_EQ(launched(), "[" + c.result.substr(1) + "]") << c.path;
    } else {
      EXPECT_EQ(r ? "<launched>" : r.error(), c.result) << c.path;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a refused start would have logged by now
  EXPECT_FALSE(fs::exists(log_)) << fake::read_file(log_);
}

TEST_F(DolvikLaunch, StartsTheProgramOrTheFirstProgramOfAFolder) {
  make("Kelvo/App/uninstall.exe");
  make("Kelvo/App/Unins000.exe");
  make("Kelvo/App/App.exe");
  make("Kelvo/App/readme.txt");
  make("Kelvo/App/sub/Aaa.exe");
  make("Kelvo/Two/a.exe");
  make("Kelvo/Two/B.exe");
  make("KELVO Tools/notes.txt");
  make("\u06A9\u0644\u0648\u0648/run.exe");
  struct Case {
    std::string path;
    std::string program;
  } cases[] = {
      {(root_ / "Kelvo/App").string(), (root_ / "Kelvo/App/App.exe").string()},
      {"\"" + (root_ / "Kelvo/App").string() + "\"", (root_ / "Kelvo/App/App.exe").string()},
      {(root_ / "Kelvo/Two").string(), (root_ / "Kelvo/Two/B.exe").string()},
      // Not an executable: the Windows shell opens it with its program.
      {(root_ / "KELVO Tools/notes.txt").string(), (root_ / "KELVO Tools/notes.txt").string()},
      {(root_ / "\u06A9\u0644\u0648\u0648").string(), (root_ / "\u06A9\u0644\u0648\u0648/run.exe").string()},
  };
  for (const auto& c : cases) {
    auto r = shell::dolvik::launch(c.path);
    ASSERT_TRUE(r) << c.path << ": " << r.error();
    EXPECT_EQ(launched(), "[" + c.program + "]") << c.path;
  }
}

TEST_F(DolvikLaunch, RefusesWhatIsNoInstalledProgramOfTheMaker) {
  make("Kelvo/Empty/unins000.exe");
  make("Kelvo/Nothing", true);
  make("Other/app.exe");
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {(root_ / "Other/app.exe").string(), "not a Kelvo program"},
      {"", "not a Kelvo program"},
      {(root_ / "Kelvo/missing.exe").string(), "not installed"},
      {(root_ / "Kelvo/Empty").string(), "no program in this folder"},
      {(root_ / "Kelvo/Nothing").string(), "no program in this folder"},
  };
  for (const auto& c : cases) {
    auto r = shell::dolvik::launch(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
  EXPECT_FALSE(fs::exists(log_));

  make("Kelvo/app.exe");
  ::setenv("PATH", (root_ / "Other").c_str(), 1);  // no explorer.exe
  auto r = shell::dolvik::launch((root_ / "Kelvo/app.exe").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

}  // namespace
