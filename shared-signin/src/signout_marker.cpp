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

// O_NONBLOCK keeps a FIFO in the marker's place from holding us at open; regular files ignore it.
std::int64_t read_marker(const platform::PrivateDir& dir) {
  auto fd = platform::open_in_dir(dir, kMarkerName, O_RDONLY | O_NONBLOCK);
  if (!fd) return 0;
  struct stat st{};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0;
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!utf8::valid(text)) return 0;
  return believable_marker(parse_i64(trim_space(text)).value_or(0));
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
  return dir ? read_marker(*dir) : 0;
}

void write_signed_out_at(const std::filesystem::path& path) {
  if (auto dir = open_signin_dir(path, /*create=*/true)) write_signed_out_at(*dir);
}

void write_signed_out_at(const platform::PrivateDir& dir) {
  // Always grow, even when another writer's clock is ahead or ours went back.
  std::int64_t old = read_marker(dir);
  std::int64_t next = old == std::numeric_limits<std::int64_t>::max() ? old : old + 1;
  std::int64_t value = std::max(now_ms(), next);

  std::string text = std::to_string(value) + "\n";
  auto fd = platform::open_in_dir(dir, kMarkerName, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK);
  if (!fd) return;
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd->get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace signin
