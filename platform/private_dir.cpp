#include "platform/private_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/system.h"

namespace platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

namespace {

constexpr const char* kNotRealDir = "not a real directory (a link or another kind of file)";

bool is_single_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos && !has_nul(name);
}

// Why a folder on the way to a private folder could be renamed or replaced by another account,
// or nullptr: it must be a real directory of root or this user that nobody else can write, unless
// the sticky bit (as on /tmp) keeps others from moving entries that are not theirs.
const char* unsteady_folder(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return kNotRealDir;
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return "owned by another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) return "writable by other users";
  return nullptr;
}

// Walks to `dir` from the root one folder at a time and gives the real path. A link is followed
// only when root or this user made it (canonical() reads any link, and another account could
// point its own elsewhere at any time), every folder reached must stay put, and with `create` a
// missing folder is made, for this user alone, only once every folder above it has passed: made
// earlier, it could land wherever another account's link pointed.
std::expected<std::filesystem::path, std::string> walk_steady(const std::filesystem::path& dir, bool create) {
  std::vector<std::filesystem::path> todo(dir.begin(), dir.end());
  std::reverse(todo.begin(), todo.end());
  std::filesystem::path done = "/";
  struct stat root {};
  if (::lstat("/", &root) != 0) return std::unexpected("/: " + os_error_text(errno));
  if (const char* why = unsteady_folder(root)) return std::unexpected(std::string("/: ") + why);
  for (int links = 0; !todo.empty();) {
    std::filesystem::path part = std::move(todo.back());
    todo.pop_back();
    if (part == "/" || part.empty() || part == ".") continue;
    if (part == "..") {
      done = done.parent_path();
      continue;
    }
    std::filesystem::path step = done / part;
    auto fail = [&](const std::string& why) { return std::unexpected(step.string() + ": " + why); };
    struct stat st {};
    if (::lstat(step.c_str(), &st) != 0) {
      // Made with 0700 whatever the umask: one made 0777 would let another account rename or
      // replace what is inside it.
      if (errno != ENOENT || !create) return fail(os_error_text(errno));
      if (::mkdir(step.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
      if (::lstat(step.c_str(), &st) != 0) return fail(os_error_text(errno));
    }
    if (S_ISLNK(st.st_mode)) {
      if (st.st_uid != 0 && st.st_uid != ::geteuid()) return fail("a link of another user");
      if (++links > 40) return fail(os_error_text(ELOOP));
      std::error_code ec;
      auto target = std::filesystem::read_symlink(step, ec);
      if (ec) return fail(os_error_text(ec.value()));
      std::vector<std::filesystem::path> parts(target.begin(), target.end());
      todo.insert(todo.end(), parts.rbegin(), parts.rend());
      if (target.is_absolute()) done = "/";
      continue;
    }
    if (const char* why = unsteady_folder(st)) return fail(why);
    done = std::move(step);
  }
  return done;
}

}  // namespace

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::expected<PrivateDir, std::string> open_private_dir(const std::filesystem::path& dir, bool create) {
  const std::string& text = dir.native();
  if (text.empty() || has_nul(text) || !dir.is_absolute())
    return std::unexpected("not an absolute folder path: " + std::string(text.c_str()));
  auto refuse = [&](const std::string& why) -> std::unexpected<std::string> {
    return std::unexpected(text + ": " + why);
  };

  if (create && ::mkdir(text.c_str(), 0700) != 0 && errno != EEXIST) return refuse(os_error_text(errno));
  // The checks are made on the opened directory itself, so a name swapped after them changes
  // nothing: every later step goes through this descriptor.
  UniqueFd fd(::open(text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    int err = errno;
    if (err == ELOOP || err == ENOTDIR) return refuse(kNotRealDir);
    return refuse(os_error_text(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return refuse(os_error_text(errno));
  if (st.st_uid != ::geteuid()) return refuse("owned by another user");
  // One of ours that others may write (another of the maker's programs makes it with the default
  // mode, 0775 under a umask of 002) is made ours alone again, through the descriptor that was
  // checked. From then on nobody else can add or swap entries; what they put there before is
  // still theirs, and the files in it are judged by their owner where they are used.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && ::fchmod(fd.get(), 0700) != 0) return refuse(os_error_text(errno));
  return PrivateDir{dir, std::move(fd)};
}

std::expected<PrivateDir, std::string> open_steady_private_dir(const std::filesystem::path& dir, bool create) {
  // Refused before anything below could make a folder of the text cut at the NUL.
  if (has_nul(dir.native())) return open_private_dir(dir, false);
  std::error_code ec;
  std::filesystem::path full = dir.empty() || dir.is_absolute() ? dir : std::filesystem::absolute(dir, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  if (!full.has_filename() && full.has_relative_path()) full = full.parent_path();  // "a/b/" is "a/b"
  if (!full.has_relative_path()) return open_private_dir(full, create);
  // Every folder above must stay put too: one that another account can write would let it move
  // the folder aside between two steps.
  auto parent = walk_steady(full.parent_path(), create);
  if (!parent) return std::unexpected(parent.error());
  return open_private_dir(*parent / full.filename(), create);
}

std::expected<UniqueFd, std::string> open_in_dir(const PrivateDir& dir, std::string_view name, int flags) {
  if (!is_single_name(name)) return std::unexpected(os_error_text(EINVAL));
  std::string own(name);
  UniqueFd fd(::openat(dir.fd.get(), own.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(os_error_text(errno));
  return fd;
}

std::expected<PassingFile, std::string> make_passing_file(const PrivateDir& dir, std::string_view name) {
  // Drawn afresh each time, so that a forked child does not repeat its parent's names; a clash
  // all the same is only another try.
  if (!is_single_name(name)) return std::unexpected(os_error_text(EINVAL));
  for (int tries = 0;; ++tries) {
    std::random_device random;
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    std::string passing = std::string(".").append(name).append(".").append(suffix);
    UniqueFd fd(::openat(dir.fd.get(), passing.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) return PassingFile{std::move(passing), std::move(fd)};
    if (errno != EEXIST || tries == 3) return std::unexpected(os_error_text(errno));
  }
}

bool remove_entry(const PrivateDir& dir, std::string_view name) {
  const std::string own(name);
  if (::unlinkat(dir.fd.get(), own.c_str(), 0) == 0) return true;
  return errno == EISDIR && ::unlinkat(dir.fd.get(), own.c_str(), AT_REMOVEDIR) == 0;
}

std::expected<void, std::string> rename_over(const PrivateDir& dir, std::string_view passing, std::string_view name) {
  const int d = dir.fd.get();
  const std::string from(passing), to(name);
  if (::renameat(d, from.c_str(), d, to.c_str()) == 0) return {};
  const int err = errno;
  struct stat st {};
  if (err != EISDIR || ::fstatat(d, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(st.st_mode) || st.st_uid == ::geteuid())
    return std::unexpected(os_error_text(err));
  if (::renameat2(d, from.c_str(), d, to.c_str(), RENAME_EXCHANGE) != 0) return std::unexpected(os_error_text(errno));
  remove_entry(dir, passing);
  return {};
}

}  // namespace platform
