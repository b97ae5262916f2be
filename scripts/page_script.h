#pragma once
// The page script injected before every page load, and the offline page's template.
// Two libraries define these: kl_scripts_release (the maker's shipped domain) and
// kl_scripts_e2e (the loopback domain of the end-to-end fixture); link exactly one.
#include <string_view>

namespace scripts {

// The speech bridge, the scope guard and the app-store bridge, joined in that order.
std::string_view page_script();

// The offline page with its placeholders {title} (twice), {error line} and {start address}.
std::string_view offline_template();

}  // namespace scripts
