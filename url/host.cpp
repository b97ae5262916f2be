// Host parsing: IPv6 literals, opaque hosts of non-special schemes, and domains
// (percent-decoded, IDNA to ASCII, then possibly an IPv4 address in any of its forms).
#include <array>

#include "url/idna.h"
#include "url/url.h"
#include "url/utf8.h"

namespace url {
namespace {

using Result = std::expected<std::string, std::string>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that is_hex has accepted. Setting bit 0x20 folds upper case to lower, so 'F'
// is read as 'f' and gives 15.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// '%' is not in this list, so an opaque host keeps the percent escapes it came with.
bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// Stricter because a domain has been percent-decoded by the time it is checked: a '%' still there
// is no escape, and controls are refused where an opaque host would encode most of them.
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1f || c == '%' || c == 0x7f; }

// --- IPv6 -----------------------------------------------------------------

std::expected<std::array<std::uint16_t, 8>, std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> a{};
  const std::string bad = "invalid IPv6 address";
  std::size_t p = 0, n = in.size();
  // `piece` is the next slot to fill. `compress` is the slot after the one zero piece that "::"
  // takes up for itself, or -1 while no "::" has been seen.
  int piece = 0, compress = -1;
  auto at = [&](std::size_t i) -> char { return i < n ? in[i] : '\0'; };
  // In the loop, a colon at the start of a piece counts as the second half of "::", so a leading
  // pair has to be consumed here.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::unexpected(bad);
    p += 2;
    compress = ++piece;
  }
  while (p < n) {
    if (piece == 8) return std::unexpected(bad);
    if (in[p] == ':') {
      // A second "::" is refused, since the missing zeros could not be divided between the two.
      if (compress != -1) return std::unexpected(bad);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && p < n && is_hex(in[p])) {
      value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // Embedded IPv4 in the last 32 bits.
      if (length == 0) return std::unexpected(bad);
      // The digits read as hex are really the first decimal part, so go back and read them again.
      p -= static_cast<std::size_t>(length);
      // The four bytes fill two pieces, so slot 6 is the last one they can start in.
      if (piece > 6) return std::unexpected(bad);
      int seen = 0;
      while (p < n) {
        int v4 = -1;
        if (seen > 0) {
          if (in[p] == '.' && seen < 4) ++p;
          else return std::unexpected(bad);
        }
        if (!is_digit(at(p))) return std::unexpected(bad);
        while (p < n && is_digit(in[p])) {
          int d = in[p] - '0';
          if (v4 == -1) v4 = d;
          else if (v4 == 0) return std::unexpected(bad);
          else v4 = v4 * 10 + d;
          if (v4 > 255) return std::unexpected(bad);
          ++p;
        }
        // Two bytes share a piece, high byte first: 192.168 gives 192 * 256 + 168, or 0xc0a8.
        a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::unexpected(bad);
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:2:", is an error. In "1::" the second colon is still
      // ahead, so this test passes.
      if (p >= n) return std::unexpected(bad);
    } else if (p < n) {
      return std::unexpected(bad);
    }
    a[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces that follow "::" to the end, last one first, and zeros take their place.
    // For "::1", compress is 1 and piece is 2, so a single swap exchanges a[7] and a[1].
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::unexpected(bad);
  }
  return a;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // As best_len starts at 1, a lone zero never wins, and the strict comparison keeps the earlier
    // of two equal runs: 1:0:0:2:0:0:3:4 becomes 1::2:0:0:3:4.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // A piece before the run has already written its own colon, so one more completes the "::".
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    char buf[4];
    int len = 0;
    unsigned v = a[i];
    do {
      buf[len++] = digits[v & 0xf];
      v >>= 4;
    } while (v != 0);
    while (len > 0) out += buf[--len];
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// --- IPv4 -----------------------------------------------------------------

constexpr std::uint64_t too_big = 1ull << 33;  // beyond any valid part; saturates

// One part in decimal, octal (leading 0) or hex (0x); nullopt when it is no number.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  // An empty part is no number, but a bare "0x" is 0, because nothing is left to read once the
  // prefix is gone.
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char c : s) {
    unsigned d;
    if (radix == 16 && is_hex(c)) d = static_cast<unsigned>(hex_value(c));
    else if (is_digit(c) && static_cast<unsigned>(c - '0') < radix) d = static_cast<unsigned>(c - '0');
    else return std::nullopt;
    v = v * radix + d;
    // Capping at each step keeps v * radix + d within 64 bits however long the part is. The cap is
    // above 2^32, so parse_ipv4 still refuses the value.
    if (v > too_big) v = too_big;
  }
  return v;
}

// A last label of digits counts even if it is no valid number, such as "09". parse_ipv4 then
// rejects the host, which would otherwise pass as a name.
bool ends_in_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    s.remove_suffix(1);
    if (s.empty()) return false;
  }
  std::size_t dot = s.rfind('.');
  std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_digit(c);
  return all_digits || ipv4_number(last).has_value();
}

Result parse_ipv4(std::string_view s) {
  const std::string bad = "invalid IPv4 address";
  if (!s.empty() && s.back() == '.' && s.size() > 1) s.remove_suffix(1);
  std::array<std::uint64_t, 4> parts{};
  std::size_t count = 0;
  while (true) {
    std::size_t dot = s.find('.');
    // Tested before the part is stored, so a fifth part fails instead of writing past the array.
    if (count == 4) return std::unexpected(bad);
    auto v = ipv4_number(s.substr(0, dot));
    if (!v) return std::unexpected(bad);
    parts[count++] = *v;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (parts[i] > 255) return std::unexpected(bad);
  // The last part fills all the bytes the others leave, 5 - count of them. "127.1" may go up to
  // 2^24 - 1 in its second part and gives 127.0.0.1.
  if (parts[count - 1] >= (1ull << (8 * (5 - count)))) return std::unexpected(bad);
  std::uint64_t addr = parts[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) addr += parts[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((addr >> shift) & 0xff);
    if (shift) out += '.';
  }
  return out;
}

}  // namespace

Result parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::unexpected(std::string("invalid IPv6 address"));
    auto a = parse_ipv6(input.substr(1, input.size() - 2));
    if (!a) return std::unexpected(a.error());
    return serialize_ipv6(*a);
  }
  if (!special) {
    // Opaque host: kept as written, with controls and non-ASCII percent-encoded.
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(input.size());
    for (char ch : input) {
      auto c = static_cast<unsigned char>(ch);
      if (forbidden_host(c)) return std::unexpected(std::string("forbidden host code point"));
      if (c <= 0x1f || c > 0x7e) {
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 0xf];
      } else {
        out += ch;
      }
    }
    return out;
  }
  std::string decoded;
  decoded.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // A '%' without two hex digits after it is kept as it is, and the check of the ASCII result
    // refuses it.
    if (input[i] == '%' && i + 2 < input.size() && is_hex(input[i + 1]) && is_hex(input[i + 2])) {
      decoded += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      decoded += input[i];
    }
  }
  // Bytes that are no UTF-8 would decode to U+FFFD, which no domain may hold.
  if (!utf8::valid(decoded)) return std::unexpected(std::string("invalid domain"));
  // Forbidden code points are judged on the ASCII result: NFC may compose one away ("<" with
  // U+0338 is U+226E) and mapping may make one (U+FF1C is "<"). A NUL is refused first, so
  // that it reads as a forbidden code point and never reaches the IDNA step.
  if (decoded.find('\0') != std::string::npos) return std::unexpected(std::string("forbidden host code point"));
  auto ascii = idna::domain_to_ascii(decoded);
  if (!ascii) return ascii;
  if (ascii->empty()) return std::unexpected(std::string("empty host"));
  for (char c : *ascii)
    if (forbidden_domain(static_cast<unsigned char>(c))) return std::unexpected(std::string("forbidden host code point"));
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace url
