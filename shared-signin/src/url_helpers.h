#pragma once
// Addresses of the single-sign-on hand-off.
#include <string>
#include <string_view>

namespace signin {

// ASCII letters, digits and "-._~" as they are; every other byte %XX (upper-case hex).
std::string percent_encode_unreserved(std::string_view s);

// Any address or path made into a path on the platform host ("/" when there is none).
std::string sanitize_next_path(std::string_view s);

// base + "/api/sso/session?ticket=" + encoded ticket + "&next=" + encoded next path.
std::string session_url(std::string_view base, std::string_view ticket, std::string_view next_path);
// The same on the platform's base address.
std::string session_url(std::string_view ticket, std::string_view next_path);

}  // namespace signin
