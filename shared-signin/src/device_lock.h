#pragma once
// The device lock: `device.lock` in the sign-in directory serialises every change of the shared
// sign-in between the maker's programs (and between threads of one program).
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

namespace signin {

// Removes the lock file when it goes, unless released already.
class DeviceLock {
 public:
  explicit DeviceLock(std::filesystem::path file) : file_(std::move(file)), armed_(true) {}
  DeviceLock(DeviceLock&& other) noexcept : file_(std::move(other.file_)), armed_(other.armed_) {
    other.armed_ = false;
  }
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock() { release(); }

  // Removes the file if armed and disarms; a failure to remove is ignored.
  void release();

  const std::filesystem::path& file() const { return file_; }
  bool armed() const { return armed_; }

 private:
  std::filesystem::path file_;
  bool armed_;
};

// The wait ran out.
struct LockBusy {};
// The directory or the lock file could not be made; the system's text.
struct LockError {
  std::string message;
};
using LockFailure = std::variant<LockBusy, LockError>;

inline constexpr std::chrono::milliseconds kLockWait{3000};

// A lock file older than this (by its last write) is taken to be left by a dead holder.
inline constexpr std::chrono::seconds kStaleAfter{20};
inline constexpr std::chrono::milliseconds kLockPause{40};

std::expected<DeviceLock, LockFailure> acquire_device_lock(const std::filesystem::path& dir,
                                                           std::chrono::milliseconds wait);

inline void release_device_lock(DeviceLock& lock) { lock.release(); }

}  // namespace signin
