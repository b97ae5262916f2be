#pragma once
// Strict UTF-8 decoding, as the Encoding standard gives it: overlong forms, surrogates, values
// past U+10FFFF and cut-off sequences are errors, each maximal broken start one U+FFFD.
#include <cstddef>
#include <string_view>

namespace utf8 {

struct Scalar {
  char32_t value;   // U+FFFD when !valid
  std::size_t size;  // bytes taken (at least 1)
  bool valid;
};

// The scalar value that starts at s[i] (i < s.size()).
Scalar next(std::string_view s, std::size_t i);

// Whether the bytes are UTF-8 throughout.
bool valid(std::string_view s);

}  // namespace utf8
