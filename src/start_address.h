#pragma once
// The panel's start address and the rule for addresses on the platform's host.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace shell {

// "https://" + platform host + "/app/brightacre?standalone=1&sv=1.0.0.3".
const std::string& builtin_start_address();

// The start address for this process: the first argument after the program's path when it is
// an https address on the built-in start address's host (kept as given), else the built-in one.
std::string choose_start_address(const std::vector<std::string>& args);

enum class HostRule { ok, bad_address, foreign_host, no_panel_address };
// Parses `address` and checks that it is https on the built-in start address's host; port,
// path, query and fragment are free.
std::expected<url::Url, HostRule> on_platform_host(std::string_view address);

}  // namespace shell
