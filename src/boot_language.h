#pragma once
// The boot language that the installer recorded ("fa", "en", "ar"), or "".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Publisher names to try: the configured publisher (none here), then the identifier's second part.
std::vector<std::string> publisher_names(const std::optional<std::string>& publisher, std::string_view identifier);

// What one `reg query` printed: a language, "stop" (a number that maps to none), or try-next.
enum class RegAnswer { next, stop, found };
RegAnswer read_reg_answer(std::string_view output, std::string& language);

// Runs `reg query HKCU\Software\<publisher>\<product> /v "Installer Language"` per publisher name.
std::string boot_language(const std::optional<std::string>& publisher, std::string_view identifier,
                          std::string_view product_name);

}  // namespace shell
