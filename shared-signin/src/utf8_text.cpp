#include "shared-signin/src/utf8_text.h"

#include "url/utf8.h"

namespace signin {

long decode_utf8(std::string_view s, std::size_t& i) {
  utf8::Scalar at = utf8::next(s, i);
  if (!at.valid) return -1;
  i += at.size;
  return static_cast<long>(at.value);
}

bool is_white_space(long cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

bool is_utf8(std::string_view s) { return utf8::valid(s); }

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
