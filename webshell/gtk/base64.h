#pragma once
// Base64 decoding of the raw payloads that the page API sends as text.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace webshell::gtk {

// The standard alphabet; decoding stops at the first '='. Nothing for any other character.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace webshell::gtk
