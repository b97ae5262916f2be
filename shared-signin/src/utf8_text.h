#pragma once
// UTF-8 text as the maker's programs read it: code points, Unicode white space, trimming.
#include <string_view>

namespace signin {

// Unicode's White_Space property.
bool is_white_space(long cp);

// The text with Unicode white space removed at both ends (the text is taken as UTF-8; a
// malformed byte is content).
std::string_view trim_space(std::string_view s);

}  // namespace signin
