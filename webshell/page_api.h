#pragma once
#include <string>

namespace webshell {
// The page API script (page_api.js), embedded at build time.
std::string page_api_script();
}
