/*
 * Decodes UTF-8 one scalar at a time; the whole-string check advances by each returned size, which
 * is at least 1.
 */
#include "url/utf8.h"

namespace utf8 {

Scalar next(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1, true};
  std::size_t len = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
  if (len == 0) return {U'\uFFFD', 1, false};
  // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
  unsigned char lo = c == 0xe0 ? 0xa0 : c == 0xf0 ? 0x90 : 0x80;
  unsigned char hi = c == 0xed ? 0x9f : c == 0xf4 ? 0x8f : 0xbf;
  // For len 3 the mask is 0x0f, so lead byte 0xe2 contributes 2.
  char32_t value = c & (0x7f >> len);
  std::size_t k = 1;
  for (; k < len && i + k < s.size(); ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if (cc < lo || cc > hi) break;
    value = (value << 6) | (cc & 0x3f);
    lo = 0x80;
    hi = 0xbf;
  }
  // The byte that broke the sequence is not counted, so the next call starts on it: E2 82 41 gives
  // size 2, then 'A'.
  if (k < len) return {U'\uFFFD', k, false};
  return {value, len, true};
}

bool valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    Scalar sc = next(s, i);
    if (!sc.valid) return false;
    i += sc.size;
  }
  return true;
}

}  // namespace utf8
