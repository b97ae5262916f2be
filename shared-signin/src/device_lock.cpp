#include "shared-signin/src/device_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>

#include "platform/system.h"

namespace signin {
namespace {

// Time in 100-nanosecond ticks since the epoch, the resolution at which staleness is judged.
std::int64_t ticks(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 10'000'000 + t.tv_nsec / 100;
}

bool is_stale(const std::filesystem::path& file) {
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) return false;  // unreadable time: not stale
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::int64_t age = ticks(now) - ticks(st.st_mtim);
  // A time in the future is never stale; exactly the limit is not stale either.
  constexpr std::int64_t limit = std::chrono::duration_cast<std::chrono::nanoseconds>(kStaleAfter).count() / 100;
  return age > limit;
}

}  // namespace

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::move(other.file_);
    armed_ = other.armed_;
    other.armed_ = false;
  }
  return *this;
}

void DeviceLock::release() {
  if (!armed_) return;
  armed_ = false;
  ::unlink(file_.c_str());
}

std::expected<DeviceLock, LockFailure> acquire_device_lock(const std::filesystem::path& dir,
                                                           std::chrono::milliseconds wait) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(LockError{platform::os_error_text(ec.value())});

  const auto file = dir / "device.lock";
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      std::string pid = std::to_string(platform::process_id()) + "\n";
      [[maybe_unused]] auto n = ::write(fd, pid.data(), pid.size());  // nobody reads it
      ::close(fd);
      return DeviceLock(file);
    }
    int err = errno;
    if (err != EEXIST) return std::unexpected(LockError{platform::os_error_text(err)});

    if (is_stale(file)) {
      // Left by a dead holder. Only retry at once when it is really gone: a file we cannot
      // remove would otherwise keep us spinning here without ever giving up.
      if (::unlink(file.c_str()) == 0 || errno == ENOENT) continue;
    }
    if (std::chrono::steady_clock::now() - start >= wait) return std::unexpected(LockBusy{});
    std::this_thread::sleep_for(kLockPause);
  }
}

}  // namespace signin
