#pragma once
#include <string>

#include "webshell/app.h"

namespace shell {

// The offline page on a window: every failed navigation except a cancelled one is replaced
// by the bilingual offline page that retries `start_address`.
void install_offline_page(webshell::WindowHandle& window, std::string title, std::string start_address);

// The set-up hook: download slots, sign-in start, boot language, the main window.
webshell::Status on_setup(webshell::App& app, std::string title, std::string start_address);

}  // namespace shell
