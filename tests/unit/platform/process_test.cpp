#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/private_dir.h"
#include "tests/unit/platform/fake_programs.h"

namespace {

using platform::ProcessOptions;
using platform::Stdio;

std::string fd_target(int fd) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

TEST(RunAndWait, PassesEachArgumentUntouchedToAProgramFoundOnPath) {
  fake::Programs programs;
  auto record = programs.file("args.txt");
  programs.add("kl-record", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'");

  const std::vector<std::string> args = {"plain", "with space", "", "\"quoted\"", "it's",
                                         "$HOME",  "a;b|c && d",  "*", "-x", "tab\there"};
  auto r = platform::run_and_wait("kl-record", args);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(fake::read_lines(record), args);
}

TEST(RunAndWait, RefusesANulByteInTheNameOrAnArgumentBeforeAnythingRuns) {
  using namespace std::string_literals;
  fake::Programs programs;
  auto record = programs.file("args.txt");
  programs.add("kl-record", "printf '[%s]' \"$@\" >> '" + record.string() + "'");
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string_view error;
  } cases[] = {
      // Cut at the NUL these would start kl-record, or hand it "abcd" alone.
      {"kl-record\0--other"s, {"x"}, platform::kNulInProgram},
      {"kl-record", {"ok", "abcd\0efghij"s}, platform::kNulInArgument},
      {"kl-record", {"\0"s}, platform::kNulInArgument},
  };
  for (const auto& c : cases) {
    auto waited = platform::run_and_wait(c.program, c.args);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), c.error);
    auto detached = platform::spawn_detached(c.program, c.args);
    ASSERT_FALSE(detached);
    EXPECT_EQ(detached.error(), c.error);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a detached child would have written by now
  EXPECT_FALSE(std::filesystem::exists(record)) << fake::read_file(record);
}

struct StartFailure {
  const char* name;
  const char* program;  // "@" stands for the fake folder
  const char* expected;
};

class StartFailures : public ::testing::TestWithParam<StartFailure> {};

TEST_P(StartFailures, ReportTheOperatingSystemsTextFromBothCalls) {
  fake::Programs programs;
  programs.add("kl-not-executable", "exit 0", 0644);
  programs.add("kl-only-on-path", "exit 0");
  std::string program = GetParam().program;
  if (auto at = program.find('@'); at != std::string::npos) program.replace(at, 1, programs.dir().string());

  auto waited = platform::run_and_wait(program, {"x"});
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), GetParam().expected);
  auto detached = platform::spawn_detached(program, {"x"});
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Process, StartFailures,
    ::testing::Values(
        StartFailure{"MissingName", "kl-no-such-program", "No such file or directory (os error 2)"},
        StartFailure{"MissingPath", "@/kl-no-such-program", "No such file or directory (os error 2)"},
        StartFailure{"NotExecutable", "kl-not-executable", "Permission denied (os error 13)"},
        // A name with a slash is taken as a path, never searched on PATH.
        StartFailure{"SlashIsNotSearched", "./kl-only-on-path", "No such file or directory (os error 2)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Routing {
  const char* name;
  Stdio out;
  Stdio err;
};

class StdioRouting : public ::testing::TestWithParam<Routing> {};

void expect_routed(const std::string& seen, Stdio mode, int fd) {
  switch (mode) {
    case Stdio::inherit:
      EXPECT_EQ(seen, fd_target(fd));
      break;
    case Stdio::discard:
      EXPECT_EQ(seen, "/dev/null");
      break;
    case Stdio::capture:  // a pipe of its own, not whatever our own stream is
      EXPECT_TRUE(seen.starts_with("pipe:")) << seen;
      EXPECT_NE(seen, fd_target(fd));
      break;
  }
}

TEST_P(StdioRouting, ConnectsEachStreamAsAskedAndInheritsInput) {
  fake::Programs programs;
  auto record = programs.file("fds.txt");
  programs.add("kl-fds",
               "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); c=$(readlink /proc/$$/fd/2)\n"
               "printf '%s\\n' \"$a\" \"$b\" \"$c\" > '" +
                   record.string() + "'\necho to-out\necho to-err >&2");

  auto r = platform::run_and_wait("kl-fds", {}, ProcessOptions{.out = GetParam().out, .err = GetParam().err});
  ASSERT_TRUE(r) << r.error();
  auto lines = fake::read_lines(record);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], fd_target(0));
  expect_routed(lines[1], GetParam().out, 1);
  expect_routed(lines[2], GetParam().err, 2);
  EXPECT_EQ(r->out, GetParam().out == Stdio::capture ? "to-out\n" : "");
  EXPECT_EQ(r->err, GetParam().err == Stdio::capture ? "to-err\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Process, StdioRouting,
                         ::testing::Values(Routing{"CaptureBoth", Stdio::capture, Stdio::capture},
                                           Routing{"CaptureOutDiscardErr", Stdio::capture, Stdio::discard},
                                           Routing{"DiscardOutCaptureErr", Stdio::discard, Stdio::capture},
                                           Routing{"InheritOutCaptureErr", Stdio::inherit, Stdio::capture},
                                           Routing{"DiscardBoth", Stdio::discard, Stdio::discard}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RunAndWait, CapturesLargeOutputOnBothStreamsWithoutDeadlock) {
  fake::Programs programs;
  // Standard error fills first: a reader that drains standard output to its end first would hang.
  programs.add("kl-loud",
               "head -c 1048576 /dev/zero | tr '\\0' e >&2\n"
               "head -c 1048576 /dev/zero | tr '\\0' o\n"
               "printf E >&2\nexit 4");

  auto r = platform::run_and_wait("kl-loud", {}, ProcessOptions{.out = Stdio::capture, .err = Stdio::capture});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 4);
  EXPECT_EQ(r->out, std::string(1 << 20, 'o'));
  EXPECT_EQ(r->err, std::string(1 << 20, 'e') + "E");
}

struct Ending {
  const char* name;
  const char* body;
  int code;
};

class ExitCodes : public ::testing::TestWithParam<Ending> {};

TEST_P(ExitCodes, AreTheStatusOr128PlusTheSignal) {
  fake::Programs programs;
  programs.add("kl-end", GetParam().body);
  auto r = platform::run_and_wait("kl-end", {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Process, ExitCodes,
                         ::testing::Values(Ending{"Zero", "exit 0", 0}, Ending{"Seven", "exit 7", 7},
                                           Ending{"Max", "exit 255", 255},
                                           Ending{"Terminated", "kill -TERM $$", 128 + SIGTERM},
                                           Ending{"Killed", "kill -KILL $$", 128 + SIGKILL},
                                           Ending{"Segfault", "kill -SEGV $$", 128 + SIGSEGV}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RunAndWait, ChildInheritsNoStrayDescriptor) {
  fake::Programs programs;
  int stray = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(stray, 0);
  int high = ::fcntl(stray, F_DUPFD, 50);
  ::close(stray);
  ASSERT_GE(high, 50);
  programs.add("kl-probe",
               "[ -e /proc/$$/fd/1 ] && echo fd1-open\n"
               "[ -e /proc/$$/fd/" + std::to_string(high) + " ] && echo stray-open\nexit 0");

  auto r = platform::run_and_wait("kl-probe", {}, ProcessOptions{.out = Stdio::capture});
  ::close(high);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "fd1-open\n");
}

TEST(RunAndWait, CapturesEvenWhenOurOwnStandardStreamsAreClosed) {
  fake::Programs programs;
  programs.add("kl-say", "echo to-err >&2");
  // In a forked copy of this test, since it closes the process's own streams.
  EXPECT_EXIT(
      {
        ::close(0);
        ::close(1);
        auto r = platform::run_and_wait("kl-say", {}, ProcessOptions{.out = Stdio::discard, .err = Stdio::capture});
        std::_Exit(r && r->err == "to-err\n" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RunAndWait, KeepsWaitingThroughInterruptingSignals) {
  fake::Programs programs;
  programs.add("kl-slow", "sleep 0.3\necho done\necho late >&2");

  struct sigaction quiet {};
  quiet.sa_handler = [](int) {};
  sigemptyset(&quiet.sa_mask);
  quiet.sa_flags = 0;  // no SA_RESTART: poll, read and waitpid see EINTR
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGALRM, &quiet, &old), 0);
  itimerval every_ms{{0, 1000}, {0, 1000}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every_ms, nullptr), 0);

  auto r = platform::run_and_wait("kl-slow", {}, ProcessOptions{.out = Stdio::capture, .err = Stdio::capture});

  itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &old, nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, "done\n");
  EXPECT_EQ(r->err, "late\n");
}

TEST(RunAndWait, ManyThreadsAtOnceEachGetTheirOwnResult) {
  fake::Programs programs;
  programs.add("kl-echo", "printf '%s' \"$1\"\nprintf '%s!' \"$1\" >&2\nexit $2");

  constexpr int kThreads = 8;
  constexpr int kRuns = 8;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < kRuns; ++i) {
        std::string tag = "t" + std::to_string(t) + "-" + std::to_string(i);
        int code = (t * kRuns + i) % 100;
        auto r = platform::run_and_wait("kl-echo", {tag, std::to_string(code)},
                                        ProcessOptions{.out = Stdio::capture, .err = Stdio::capture});
        if (!r || r->out != tag || r->err != tag + "!" || r->exit_code != code) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(RunAndWait, CarriesCreationFlagsWithoutEffect) {
  fake::Programs programs;
  programs.add("kl-hi", "echo hi");
  auto r = platform::run_and_wait("kl-hi", {},
                                  ProcessOptions{.creation_flags = platform::kCreateNoWindow, .out = Stdio::capture});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "hi\n");
}

bool reaped(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

TEST(SpawnDetached, ReturnsAtOnceAndLeavesNoZombie) {
  fake::Programs programs;
  auto pid_file = programs.file("pid");
  programs.add("kl-linger", "echo $$ > '" + pid_file.string() + ".tmp'\nmv '" + pid_file.string() + ".tmp' '" +
                                pid_file.string() + "'\nexec sleep 30");

  auto before = std::chrono::steady_clock::now();
  auto r = platform::spawn_detached("kl-linger", {"arg"});
  auto took = std::chrono::steady_clock::now() - before;
  ASSERT_TRUE(r) << r.error();
  EXPECT_LT(took, std::chrono::seconds(5));

  ASSERT_TRUE(testing_support::wait_until([&] { return std::filesystem::exists(pid_file); }));
  pid_t pid = std::stoi(fake::read_file(pid_file));
  ASSERT_FALSE(reaped(pid));  // still running: nobody waited for it
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  // An unreaped child would stay in /proc as a zombie for good.
  EXPECT_TRUE(testing_support::wait_until([&] { return reaped(pid); }));
}

TEST(SpawnDetached, ShortLivedChildIsReapedAndGetsItsArguments) {
  fake::Programs programs;
  auto record = programs.file("args.txt");
  programs.add("kl-quick", "echo $$ > '" + record.string() + ".tmp'\nprintf '%s\\n' \"$@\" >> '" + record.string() +
                               ".tmp'\nmv '" + record.string() + ".tmp' '" + record.string() + "'");

  ASSERT_TRUE(platform::spawn_detached("kl-quick", {"one two", ""}));
  ASSERT_TRUE(testing_support::wait_until([&] { return std::filesystem::exists(record); }));
  auto lines = fake::read_lines(record);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "one two");
  EXPECT_EQ(lines[2], "");
  pid_t pid = std::stoi(lines[0]);
  EXPECT_TRUE(testing_support::wait_until([&] { return reaped(pid); }));
}

TEST(SpawnDetached, CaptureRequestDoesNotStallTheChild) {
  fake::Programs programs;
  auto marker = programs.file("finished");
  // More than a pipe holds: with nobody reading, a real pipe would block the child.
  programs.add("kl-chatty", "head -c 1048576 /dev/zero\nhead -c 1048576 /dev/zero >&2\ntouch '" +
                                marker.string() + "'");
  ASSERT_TRUE(platform::spawn_detached("kl-chatty", {}, ProcessOptions{.out = Stdio::capture, .err = Stdio::capture}));
  EXPECT_TRUE(testing_support::wait_until([&] { return std::filesystem::exists(marker); }));
}

TEST(SpawnDetachedFile, StartsTheOpenFileWhateverItsNameNowNames) {
  fake::Programs programs;
  auto record = programs.file("ran.txt");
  auto mine = programs.add("kl-held", "printf '%s|' \"$0\" \"$@\" > '" + record.string() + ".tmp'\nmv '" +
                                          record.string() + ".tmp' '" + record.string() + "'",
                           0700);
  platform::UniqueFd held(::open(mine.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held);
  // Another program is put at the name after the check; the one held open still runs.
  auto other = programs.add("kl-other", "echo SWAPPED > '" + record.string() + "'", 0700);
  std::filesystem::rename(other, mine);

  ASSERT_TRUE(platform::spawn_detached_file(held.get(), mine.string(), {"a b", ""},
                                            ProcessOptions{.out = Stdio::discard, .err = Stdio::discard}));
  ASSERT_TRUE(testing_support::wait_until([&] { return std::filesystem::exists(record); }));
  auto text = fake::read_file(record);
  EXPECT_EQ(text, "/proc/self/fd/3|a b||");
  EXPECT_EQ(fcntl(held.get(), F_GETFD), FD_CLOEXEC) << "our descriptor stays as it was";
}

// A copy of the program's descriptor that lands on a closed standard stream is overwritten
// by the child's own stream set-up before the program is started.
TEST(SpawnDetachedFile, StartsWithOurOwnStandardOutputClosed) {
  fake::Programs programs;
  auto record = programs.file("ran");
  auto mine = programs.add("kl-held", "touch '" + record.string() + "'", 0700);
  platform::UniqueFd held(::open(mine.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held);
  // In a forked copy of this test, since it closes the process's own stream.
  EXPECT_EXIT(
      {
        ::close(1);
        auto r = platform::spawn_detached_file(held.get(), mine.string(), {},
                                               ProcessOptions{.out = Stdio::discard, .err = Stdio::discard});
        std::_Exit(r && testing_support::wait_until([&] { return std::filesystem::exists(record); }) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
