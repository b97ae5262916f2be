#pragma once
// The app-store commands as the command table calls them.
#include "webshell/invoke.h"

namespace shell {

void cmd_kelvo_dolvik_begin(webshell::InvokeMessage& m);
void cmd_kelvo_dolvik_chunk(webshell::InvokeMessage& m);
void cmd_kelvo_dolvik_cancel(webshell::InvokeMessage& m);
void cmd_kelvo_dolvik_install(webshell::InvokeMessage& m);  // a task: answers once the installer ended
void cmd_kelvo_dolvik_installed(webshell::InvokeMessage& m);  // a task: answers once the scan ended
void cmd_kelvo_dolvik_launch(webshell::InvokeMessage& m);

}  // namespace shell
