#pragma once
// The layer's own commands ("plugin:NAME|COMMAND"), served after the access check.
#include <functional>
#include <map>
#include <string>

#include "webshell/invoke.h"

namespace webshell {

using PluginCommand = std::function<void(InvokeMessage&)>;
using PluginTable = std::map<std::string, PluginCommand, std::less<>>;

// Adds the core plugins' commands of the real backend to `table`.
void add_core_plugins(PluginTable& table);

}  // namespace webshell
