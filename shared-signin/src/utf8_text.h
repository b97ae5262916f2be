#pragma once
// UTF-8 text as the maker's programs read it: code points, Unicode white space, trimming.
#include <string_view>

namespace signin {

// Decodes one UTF-8 sequence at s[i]; gives the code point and advances i past it, or gives -1
// (i unchanged) when the bytes there are malformed.
long decode_utf8(std::string_view s, std::size_t& i);

// Unicode's White_Space property.
bool is_white_space(long cp);

// The text with Unicode white space removed at both ends (the text is taken as UTF-8).
std::string_view trim_space(std::string_view s);

// Whether the bytes are well-formed UTF-8.
bool is_utf8(std::string_view s);

}  // namespace signin
