#pragma once
// The invoke key: a secret of this process that only the bridge's end holds, so that a message
// without it is not the bridge's.
#include <string>

namespace webshell::gtk {

// 64 hex digits from the system's random source; ends the process when there is none.
std::string new_invoke_key();
// Compares in time that does not depend on where the two differ.
bool same_key(const std::string& a, const std::string& b);

}  // namespace webshell::gtk
