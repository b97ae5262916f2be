#pragma once
// Domain to ASCII: UTS 46 processing in the profile the URL standard takes (nontransitional,
// bidi and joiner rules on; no hyphen, DNS length or STD3 rules).
#include <expected>
#include <string>
#include <string_view>

namespace url::idna {

// The ASCII form of a domain given as UTF-8 (lower-cased, A-labels for non-ASCII labels),
// or "invalid domain". Forbidden code points are left for the caller to judge on the result.
std::expected<std::string, std::string> domain_to_ascii(std::string_view domain);

}  // namespace url::idna
