#pragma once
#include <string_view>

namespace signin {

// One line on standard error: "[kelvo-signin] " + message. Never pass a token, ticket or secret.
void log(std::string_view message);

}  // namespace signin
