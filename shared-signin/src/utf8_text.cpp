#include "shared-signin/src/utf8_text.h"

#include "url/utf8.h"

namespace signin {

bool is_white_space(long cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string_view trim_space(std::string_view s) {
  // Whether the code point at s[i] is white space; `size` gets its length in bytes.
  auto white_at = [s](std::size_t i, std::size_t& size) {
    utf8::Scalar at = utf8::next(s, i);
    size = at.size;
    return at.valid && is_white_space(static_cast<long>(at.value));
  };
  std::size_t begin = 0, size = 0;
  while (begin < s.size() && white_at(begin, size)) begin += size;
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size(); i += size)
    if (!white_at(i, size)) end = i + size;
  return s.substr(begin, end - begin);
}

}  // namespace signin
