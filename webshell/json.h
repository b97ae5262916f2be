#pragma once
#include <nlohmann/json.hpp>

namespace webshell {
using Json = nlohmann::json;
}
