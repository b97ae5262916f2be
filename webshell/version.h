#pragma once
#include <string_view>

namespace webshell {
// The web-shell layer's own version, reported to pages apart from the application's.
inline constexpr std::string_view kLayerVersion = "0.1.0";
}  // namespace webshell
