#include "shared-signin/src/device_lock.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/system.h"
#include "shared-signin/src/log.h"
#include "shared-signin/src/signin_dir.h"

namespace signin {
namespace {

// Time in 100-nanosecond ticks since the epoch, the resolution at which staleness is judged.
std::int64_t ticks(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 10'000'000 + t.tv_nsec / 100;
}

// A file of another account (left while the folder was open to others) is no lock of this
// user's programs, whatever its date.
bool is_stale(const struct stat& st) {
  if (st.st_uid != ::geteuid()) return true;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::int64_t age = ticks(now) - ticks(st.st_mtim);
  // Exactly the limit is not stale, on either side of now.
  constexpr std::int64_t limit = std::chrono::duration_cast<std::chrono::nanoseconds>(kStaleAfter).count() / 100;
  return age > limit || age < -limit;
}

// Whether two looks at the lock's name saw the very same file, unchanged.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_size == b.st_size &&
         (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

void write_pid(int fd) {
  std::string pid = std::to_string(platform::process_id()) + "\n";
  [[maybe_unused]] auto n = ::write(fd, pid.data(), pid.size());  // nobody reads it
}

enum class Broken { taken, gone, kept };

// Breaks the lock file `seen`, judged stale, without ever leaving the name free: a lock file of
// ours, made under a passing name, is swapped with whatever has the name by now in one step. If
// what came back is the file judged stale, ours is the lock. If it is a fresh lock of another
// taker (the stale one went meanwhile), ours stays in its place for that taker, whose release
// removes it. Removing the name instead could remove that fresh lock, and its taker and the next
// would both hold the lock.
Broken break_stale(const platform::PrivateDir& dir, const struct stat& seen) {
  auto mine = platform::make_passing_file(dir, kLockFileName);
  if (!mine) return Broken::kept;
  write_pid(mine->fd.get());
  mine->fd = platform::UniqueFd();
  const int d = dir.fd.get();
  const char* passing = mine->name.c_str();
  if (::renameat2(d, passing, d, kLockFileName, RENAME_EXCHANGE) != 0) {
    const int err = errno;
    ::unlinkat(d, passing, 0);
    if (err == ENOENT) return Broken::gone;  // freed meanwhile: the exclusive create may take it
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return Broken::kept;
    // A file system that cannot swap two names: removed as the maker's other programs remove
    // it, once the name is seen to still be that file.
    struct stat now{};
    if (::fstatat(d, kLockFileName, &now, AT_SYMLINK_NOFOLLOW) != 0) return Broken::gone;
    if (!same_file(now, seen)) return Broken::kept;
    return ::unlinkat(d, kLockFileName, 0) == 0 || errno == ENOENT ? Broken::gone : Broken::kept;
  }
  struct stat got{};
  const bool stale_one = ::fstatat(d, passing, &got, AT_SYMLINK_NOFOLLOW) == 0 && same_file(got, seen);
  platform::remove_entry(dir, mine->name);  // the stale entry, or a fresh one whose place ours has taken
  return stale_one ? Broken::taken : Broken::kept;
}

}  // namespace

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release();
    dir_ = std::move(other.dir_);
    armed_ = other.armed_;
    other.armed_ = false;
  }
  return *this;
}

void DeviceLock::release() {
  if (!armed_) return;
  armed_ = false;
  ::unlinkat(dir_.fd.get(), kLockFileName, 0);
}

std::expected<DeviceLock, LockFailure> acquire_device_lock(const std::filesystem::path& path,
                                                           std::chrono::milliseconds wait) {
  auto dir = open_signin_dir(path, /*create=*/true);
  if (!dir) {
    log("sign-in directory refused: " + dir.error());
    return std::unexpected(LockError{dir.error()});
  }

  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Exclusive create through the checked directory; a link in the lock's place counts as a lock.
    int fd = ::openat(dir->fd.get(), kLockFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      write_pid(fd);
      ::close(fd);
      return DeviceLock(std::move(*dir));
    }
    int err = errno;
    if (err != EEXIST) return std::unexpected(LockError{platform::os_error_text(err)});

    // Judged on the entry itself: a link in the lock's place is dated by the link. One whose date
    // cannot be read is not stale. A directory of ours, which cannot be removed, is never broken;
    // one of another account is swapped aside like any stale lock, or it would keep the lock for good.
    struct stat seen{};
    if (::fstatat(dir->fd.get(), kLockFileName, &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
        (!S_ISDIR(seen.st_mode) || seen.st_uid != ::geteuid()) && is_stale(seen)) {
      switch (break_stale(*dir, seen)) {
        case Broken::taken: return DeviceLock(std::move(*dir));
        case Broken::gone: continue;
        case Broken::kept: break;
      }
    }
    if (std::chrono::steady_clock::now() - start >= wait) return std::unexpected(LockBusy{});
    std::this_thread::sleep_for(kLockPause);
  }
}

}  // namespace signin
