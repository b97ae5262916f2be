#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/private_dir.h"
#include "platform/system.h"

extern char** environ;

namespace platform {
namespace {

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

class SpawnAttr {
 public:
  SpawnAttr() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttr() {
    if (ok_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

// Sets up one of the child's output descriptors; a captured one gets a pipe whose
// read end stays with us. Both ends are close-on-exec so that children started by
// other threads at the same moment never hold them (which would hide our EOF).
int route_output(FileActions& actions, Stdio mode, int target, Pipe& pipe) {
  switch (mode) {
    case Stdio::inherit:
      return 0;
    case Stdio::discard:
      return ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", O_WRONLY, 0);
    case Stdio::capture: {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
      pipe.read_end = UniqueFd(fds[0]);
      pipe.write_end = UniqueFd(fds[1]);
      // With our own standard streams closed a pipe end could land on 0..2, where the
      // child's other stream set-up would overwrite it; keep both ends above.
      for (UniqueFd* end : {&pipe.read_end, &pipe.write_end}) {
        if (end->get() > STDERR_FILENO) continue;
        int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (moved < 0) return errno;
        *end = UniqueFd(moved);
      }
      // dup2 onto the target clears close-on-exec there.
      return ::posix_spawn_file_actions_adddup2(actions.get(), pipe.write_end.get(), target);
    }
  }
  return EINVAL;
}

struct Started {
  pid_t pid = -1;
  Pipe out;
  Pipe err;
};

// The descriptor a program started from an open file has in the child; /proc/self/fd names it
// there, so even a script's interpreter reopens that very file.
constexpr int kProgramFd = 3;
constexpr const char* kProgramPath = "/proc/self/fd/3";

// With `program_fd` set, the program is that open file (and `program` only the child's argv[0]).
std::expected<Started, std::string> start(const std::string& program, const std::vector<std::string>& args,
                                          Stdio out_mode, Stdio err_mode, int program_fd = -1) {
  // exec takes C strings: a NUL would cut a name or an argument short and start something other
  // than what was checked. The environment is C strings already.
  if (has_nul(program)) return std::unexpected(std::string(kNulInProgram));
  for (const auto& a : args)
    if (has_nul(a)) return std::unexpected(std::string(kNulInArgument));

  // The caller's argument strings stay alive for the call; exec copies them.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  Started s;
  FileActions actions;
  SpawnAttr attr;
  if (!actions.ok() || !attr.ok()) return std::unexpected(os_error_text(ENOMEM));
  if (int e = route_output(actions, out_mode, STDOUT_FILENO, s.out); e != 0)
    return std::unexpected(os_error_text(e));
  if (int e = route_output(actions, err_mode, STDERR_FILENO, s.err); e != 0)
    return std::unexpected(os_error_text(e));
  if (program_fd >= 0)
    if (int e = ::posix_spawn_file_actions_adddup2(actions.get(), program_fd, kProgramFd); e != 0)
      return std::unexpected(os_error_text(e));
  // Whatever else this process holds open without close-on-exec stays here.
  if (int e = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), program_fd >= 0 ? kProgramFd + 1 : 3);
      e != 0)
    return std::unexpected(os_error_text(e));

  // The child starts with no blocked signals and default dispositions, whatever the
  // calling thread had (worker threads often block signals; SIGPIPE is often ignored).
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  ::posix_spawnattr_setsigmask(attr.get(), &none);
  ::posix_spawnattr_setsigdefault(attr.get(), &all);
  ::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // posix_spawnp looks the name up on PATH only when it has no slash, and reports a
  // failed exec through its return value.
  pid_t pid = -1;
  int e = program_fd >= 0
              ? ::posix_spawn(&pid, kProgramPath, actions.get(), attr.get(), argv.data(), environ)
              : ::posix_spawnp(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), environ);
  if (e != 0) return std::unexpected(os_error_text(e));
  s.pid = pid;
  // Our copies of the write ends must go, or we would never see end of file.
  s.out.write_end = UniqueFd();
  s.err.write_end = UniqueFd();
  return s;
}

int wait_for(pid_t pid, int& status) {
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return 0;
    if (errno != EINTR) return errno;
  }
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

// Reads both pipes until both reach end of file; poll keeps either side from filling
// up while we wait on the other.
int drain(UniqueFd& out_fd, std::string& out, UniqueFd& err_fd, std::string& err) {
  char buf[65536];
  for (;;) {
    pollfd fds[2];
    nfds_t n = 0;
    std::string* sinks[2];
    UniqueFd* owners[2];
    if (out_fd) {
      fds[n] = {out_fd.get(), POLLIN, 0};
      sinks[n] = &out;
      owners[n++] = &out_fd;
    }
    if (err_fd) {
      fds[n] = {err_fd.get(), POLLIN, 0};
      sinks[n] = &err;
      owners[n++] = &err_fd;
    }
    if (n == 0) return 0;
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0) {
        *owners[i] = UniqueFd();
      } else if (errno != EINTR && errno != EAGAIN) {
        return errno;
      }
    }
  }
}

}  // namespace

std::expected<ProcessOutput, std::string> run_and_wait(const std::string& program,
                                                       const std::vector<std::string>& args,
                                                       const ProcessOptions& options) {
  // options.creation_flags only means something to Windows' CreateProcess.
  auto started = start(program, args, options.out, options.err);
  if (!started) return std::unexpected(started.error());

  ProcessOutput result;
  int read_error = drain(started->out.read_end, result.out, started->err.read_end, result.err);
  // Close before waiting so a child still writing gets SIGPIPE instead of blocking forever.
  started->out.read_end = UniqueFd();
  started->err.read_end = UniqueFd();
  int status = 0;
  if (int e = wait_for(started->pid, status); e != 0) return std::unexpected(os_error_text(e));
  if (read_error != 0) return std::unexpected(os_error_text(read_error));
  result.exit_code = exit_code_of(status);
  return result;
}

namespace {

// Reaps a released child in the background.
void release(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      wait_for(pid, status);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: wait here rather than leave a zombie behind.
    int status = 0;
    wait_for(pid, status);
  }
}

// Nobody would read a pipe of a released child; it would block once the pipe is full.
Stdio detached(Stdio s) { return s == Stdio::capture ? Stdio::discard : s; }

}  // namespace

std::expected<void, std::string> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                                const ProcessOptions& options) {
  auto started = start(program, args, detached(options.out), detached(options.err));
  if (!started) return std::unexpected(started.error());
  release(started->pid);
  return {};
}

std::expected<void, std::string> spawn_detached_file(int program_fd, const std::string& name,
                                                     const std::vector<std::string>& args,
                                                     const ProcessOptions& options) {
  // Moved out of the way of the descriptors the child's set-up writes to (0 to kProgramFd).
  UniqueFd own(::fcntl(program_fd, F_DUPFD_CLOEXEC, kProgramFd + 1));
  if (!own) return std::unexpected(os_error_text(errno));
  auto started = start(name, args, detached(options.out), detached(options.err), own.get());
  if (!started) return std::unexpected(started.error());
  release(started->pid);
  return {};
}

}  // namespace platform
