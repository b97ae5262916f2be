#pragma once
// Folders that belong to this user alone, and files opened inside them through the folder's
// handle. The temporary folder is shared by every account here, so a name found there may have
// been planted: a folder is only used when it is a real directory that this user owns, it is made
// so that nobody else can write it, and nothing in it is reached by following a link.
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
// must be a directory itself (not a link to one) and owned by this user; otherwise the error names
// the path and the reason, and nothing in it is touched. One that group or others may write is
// made 0700 first. A relative path or one holding a NUL is refused.
std::expected<PrivateDir, std::string> open_private_dir(const std::filesystem::path& dir, bool create = true);

// open_private_dir on a path that stays put: no other account can rename or replace any folder
// on the way to `dir`. Each of them must be a real directory owned by root or this user, and
// writable by group or others only with the sticky bit (as /tmp), which keeps them from moving
// entries not theirs; a link on the way is followed only when root or this user made it. With
// `create`, a missing folder above is made (0700) once every folder above it has passed. The
// error names the folder and the reason. A relative `dir` is taken from the current folder.
std::expected<PrivateDir, std::string> open_steady_private_dir(const std::filesystem::path& dir, bool create = true);

// Opens the file `name` inside the folder without following a link at its name; `name` must be
// a single path component (no '/', not "." or "..", no NUL). `flags` are open(2) flags; files
// that are made get mode 0600. Errors are the operating system's text.
std::expected<UniqueFd, std::string> open_in_dir(const PrivateDir& dir, std::string_view name, int flags);

// A new empty file (mode 0600) made in the folder under a passing name of its own beside `name`:
// a point, `name`, a point and 16 random hexadecimal digits. It is to be renamed into place or
// removed; its name is neither `name` nor one that another file in the folder is likely to have.
struct PassingFile {
  std::string name;
  UniqueFd fd;
};
std::expected<PassingFile, std::string> make_passing_file(const PrivateDir& dir, std::string_view name);

// Removes the entry `name` from the folder: a file or link, or a directory when it is empty.
// Failures are the caller's to ignore; false then.
bool remove_entry(const PrivateDir& dir, std::string_view name);

// Renames the folder's entry `passing` over `name` in one step. A directory of another account at
// `name` (left while the folder was open to others; one with something of theirs in it cannot be
// removed) is swapped out instead, so that it cannot keep the name from us for good: it is then
// removed when empty, else left under the passing name. Errors are the operating system's text.
std::expected<void, std::string> rename_over(const PrivateDir& dir, std::string_view passing, std::string_view name);

}  // namespace platform
