#pragma once
// The shell's one invoke handler: matches the command name and runs the command, at once on
// the main thread or as a task on the async runtime.
#include <string_view>

#include "webshell/invoke.h"

namespace shell {

enum class Runs { main_thread, task };

struct CommandInfo {
  std::string_view name;
  Runs runs;
};

// The entry for `name` by the table's rule (length first, then an exact, case-sensitive match),
// or nullptr when the table does not know it.
const CommandInfo* find_command(std::string_view name);

// Gives false when the call is not handled (the layer then answers "command not found").
bool dispatch_command(webshell::InvokeMessage& message);

}  // namespace shell
