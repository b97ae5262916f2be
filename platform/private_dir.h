#pragma once
// Folders that belong to this user alone, and files opened inside them through the folder's
// handle. The temporary folder is shared by every account here, so a name found there may have
// been planted: a folder is only used when it is a real directory that this user owns and nobody
// else can write, and nothing in it is reached by following a link.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Owner of one open file descriptor (-1 when empty); closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

// An open private folder: its path as given and a descriptor of the directory that was checked.
struct PrivateDir {
  std::filesystem::path path;
  UniqueFd fd;
};

// Whether the text holds a NUL byte (such a text is cut short by every system call).
bool has_nul(std::string_view text);

// Opens `dir` as this user's private folder. Missing, it is made with mode 0700 (its parent
// must exist) unless `create` is false, when that is the system's "not found" error. Existing, it
// must be a directory itself (not a link to one), owned by this user and not writable by group or
// others; otherwise the error names the path and the reason, and nothing in it is touched. A
// relative path or one holding a NUL is refused.
std::expected<PrivateDir, std::string> open_private_dir(const std::filesystem::path& dir, bool create = true);

// Checks that no other account can rename or replace any folder on the way to `dir` (itself
// included), so that a path below it keeps naming what it named when the shell checked it. Each
// of them must be a real directory (no link), owned by root or this user, and writable by group
// or others only with the sticky bit (as /tmp), which keeps them from moving entries not theirs.
// The error names the folder and the reason; a relative path or one holding a NUL is refused.
std::expected<void, std::string> check_steady_path(const std::filesystem::path& dir);

// open_private_dir on a path that stays put: the missing folders above `dir` are made first
// (each 0700) when `create`, and every folder above must pass check_steady_path. A relative
// `dir` is taken from the current folder.
std::expected<PrivateDir, std::string> open_steady_private_dir(const std::filesystem::path& dir, bool create = true);

// Opens the file `name` inside the folder without following a link at its name; `name` must be
// a single path component (no '/', not "." or "..", no NUL). `flags` are open(2) flags; files
// that are made get mode 0600. Errors are the operating system's text.
std::expected<UniqueFd, std::string> open_in_dir(const PrivateDir& dir, std::string_view name, int flags);

}  // namespace platform
