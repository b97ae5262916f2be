#include "shared-signin/src/utf8_text.h"

namespace signin {

long decode_utf8(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return -1;
  long cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b >> 6) != 0x2) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr long kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += len;
  return cp;
}

bool is_white_space(long cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (decode_utf8(s, i) < 0) return false;
  return true;
}

std::string_view trim_space(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  // Leading: walk forward while the code point is white space.
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    long cp = decode_utf8(s, i);
    if (cp < 0 || !is_white_space(cp)) {
      begin = at;
      break;
    }
    begin = i;
  }
  // Trailing: find the end of the last code point that is not white space.
  std::size_t last_end = begin;
  for (std::size_t i = begin; i < s.size();) {
    long cp = decode_utf8(s, i);
    if (cp < 0) {
      ++i;  // a stray byte is content
      last_end = i;
      continue;
    }
    if (!is_white_space(cp)) last_end = i;
  }
  end = last_end;
  return s.substr(begin, end - begin);
}

}  // namespace signin
