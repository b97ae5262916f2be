#include "shared-signin/src/device_lock.h"

#include <fcntl.h>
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

// Judged on the entry itself: a link in the lock's place is dated by the link.
bool is_stale(const platform::PrivateDir& dir) {
  struct stat st{};
  if (::fstatat(dir.fd.get(), kLockFileName, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;  // unreadable: not stale
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::int64_t age = ticks(now) - ticks(st.st_mtim);
  // Exactly the limit is not stale, on either side of now.
  constexpr std::int64_t limit = std::chrono::duration_cast<std::chrono::nanoseconds>(kStaleAfter).count() / 100;
  return age > limit || age < -limit;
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
      std::string pid = std::to_string(platform::process_id()) + "\n";
      [[maybe_unused]] auto n = ::write(fd, pid.data(), pid.size());  // nobody reads it
      ::close(fd);
      return DeviceLock(std::move(*dir));
    }
    int err = errno;
    if (err != EEXIST) return std::unexpected(LockError{platform::os_error_text(err)});

    if (is_stale(*dir)) {
      // Left by a dead holder. Only retry at once when it is really gone: a file we cannot
      // remove would otherwise keep us spinning here without ever giving up.
      if (::unlinkat(dir->fd.get(), kLockFileName, 0) == 0 || errno == ENOENT) continue;
    }
    if (std::chrono::steady_clock::now() - start >= wait) return std::unexpected(LockBusy{});
    std::this_thread::sleep_for(kLockPause);
  }
}

}  // namespace signin
