#include "shared-signin/src/signout_marker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>

#include "shared-signin/src/signin_dir.h"
#include "shared-signin/src/utf8_text.h"

namespace signin {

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

std::int64_t read_signed_out_at(const std::filesystem::path& dir) {
  std::ifstream in(dir / "signed-out-at", std::ios::binary);
  if (!in) return 0;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !is_utf8(text)) return 0;
  return parse_i64(trim_space(text)).value_or(0);
}

void write_signed_out_at(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);

  // Always grow, even when another writer's clock is ahead or ours went back.
  std::int64_t old = read_signed_out_at(dir);
  std::int64_t next = old == std::numeric_limits<std::int64_t>::max() ? old : old + 1;
  std::int64_t value = std::max(now_ms(), next);

  std::string text = std::to_string(value) + "\n";
  int fd = ::open((dir / "signed-out-at").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace signin
