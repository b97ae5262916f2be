#pragma once
#include <string>

namespace webshell {
// The page API script (page_api.js), embedded at build time.
std::string page_api_script();
// The bridge's end (bridge.js): a function expression to be called with the invoke key.
std::string bridge_script();
}
