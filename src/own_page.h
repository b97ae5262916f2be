#pragma once
#include "webshell/window.h"

namespace shell {
// The calling page is the application's own page: the main window showing an https page of
// the built-in start address's host (any port, path, query or fragment).
bool is_own_page(webshell::WindowHandle& window);
bool is_own_page_address(std::string_view label, std::string_view current_url);
}  // namespace shell
