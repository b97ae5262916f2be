#include "shared-signin/src/signout_marker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <string>
#include <system_error>

#include "platform/private_dir.h"
#include "shared-signin/src/signin_dir.h"
#include "shared-signin/src/utf8_text.h"
#include "url/utf8.h"

namespace signin {
namespace {

constexpr std::string_view kMarkerName = "signed-out-at";

// A marker is a sign, 19 digits and a line feed at most; a file larger than this, white space and
// all, is no marker, and reading it whole could cost any amount of memory and time on every check.
constexpr std::size_t kMarkerMaxBytes = 256;

// The value as written, however far ahead; 0 when there is none. A file of another account (left
// while the folder was open to others) is none. O_NONBLOCK keeps a FIFO in the marker's place
// from holding us at open; regular files ignore it.
std::int64_t read_marker(const platform::PrivateDir& dir) {
  auto fd = platform::open_in_dir(dir, kMarkerName, O_RDONLY | O_NONBLOCK);
  if (!fd) return 0;
  struct stat st{};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return 0;
  char buf[kMarkerMaxBytes + 1];
  std::size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = ::read(fd->get(), buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMarkerMaxBytes) return 0;
  std::string_view text(buf, got);
  if (!utf8::valid(text)) return 0;
  return parse_i64(trim_space(text)).value_or(0);
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> parse_i64(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;  // "+-5"
  }
  if (s.empty() || s == "-") return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::int64_t believable_marker(std::int64_t value) {
  const std::int64_t now = now_ms();
  return value > now && value - now > kMarkerAheadLimitMs ? 0 : value;
}

std::int64_t read_signed_out_at(const std::filesystem::path& path) {
  auto dir = open_signin_dir(path, /*create=*/false);
  return dir ? believable_marker(read_marker(*dir)) : 0;
}

void write_signed_out_at(const std::filesystem::path& path) {
  if (auto dir = open_signin_dir(path, /*create=*/true)) write_signed_out_at(*dir);
}

void write_signed_out_at(const platform::PrivateDir& dir) {
  // Always grow, even when another writer's clock is ahead or ours went back: a marker far ahead,
  // which readers take for none, still only grows, so that a reader that saw it sees this one.
  std::int64_t old = read_marker(dir);
  std::int64_t next = old == std::numeric_limits<std::int64_t>::max() ? old : old + 1;
  std::int64_t value = std::max(now_ms(), next);

  // Replaced whole: written under a passing name and renamed over the marker, so that a reader,
  // or a writer killed at any moment, finds the old value or the new one and never an empty file.
  auto made = platform::make_passing_file(dir, kMarkerName);
  if (!made) return;
  const std::string text = std::to_string(value) + "\n";
  const int fd = made->fd.release();
  const bool written = write_all(fd, text) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written || !platform::rename_over(dir, made->name, kMarkerName))
    ::unlinkat(dir.fd.get(), made->name.c_str(), 0);
}

}  // namespace signin
