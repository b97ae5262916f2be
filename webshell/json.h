#pragma once
#include <nlohmann/json.hpp>

namespace webshell {
// Objects keep their members in the order they were made: pages see them as the commands list them.
using Json = nlohmann::ordered_json;
}
