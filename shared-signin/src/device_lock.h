#pragma once
// The device lock: `device.lock` in the sign-in directory serialises every change of the shared
// sign-in between the maker's programs (and between threads of one program).
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include "platform/private_dir.h"

namespace signin {

inline constexpr const char* kLockFileName = "device.lock";

// Removes the lock file when it goes, unless released already. It keeps the sign-in directory
// open, so the file it removes is the one in the directory it was taken in.
class DeviceLock {
 public:
  explicit DeviceLock(platform::PrivateDir dir) : dir_(std::move(dir)), armed_(true) {}
  DeviceLock(DeviceLock&& other) noexcept : dir_(std::move(other.dir_)), armed_(other.armed_) {
    other.armed_ = false;
  }
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock() { release(); }

  // Removes the file if armed and disarms; a failure to remove is ignored.
  void release();

  // The sign-in directory the lock was taken in.
  const platform::PrivateDir& dir() const { return dir_; }
  bool armed() const { return armed_; }

 private:
  platform::PrivateDir dir_;
  bool armed_;
};

// The wait ran out.
struct LockBusy {};
// The directory or the lock file could not be made, or the directory is not this user's own;
// the system's text or the reason it was refused.
struct LockError {
  std::string message;
};
using LockFailure = std::variant<LockBusy, LockError>;

inline constexpr std::chrono::milliseconds kLockWait{3000};

// A lock file whose last write lies further than this from now is taken to be left by a dead
// holder. That holds for a time ahead of the clock too (written while the clock was ahead, or
// planted), so that no lock file holds for good.
inline constexpr std::chrono::seconds kStaleAfter{20};
inline constexpr std::chrono::milliseconds kLockPause{40};

std::expected<DeviceLock, LockFailure> acquire_device_lock(const std::filesystem::path& dir,
                                                           std::chrono::milliseconds wait);

inline void release_device_lock(DeviceLock& lock) { lock.release(); }

}  // namespace signin
