#pragma once
// The app-store commands as the command table calls them.
#include "webshell/invoke.h"

namespace shell {

void cmd_kelvo_dolvik_begin(webshell::InvokeMessage& m);
void cmd_kelvo_dolvik_chunk(webshell::InvokeMessage& m);
void cmd_kelvo_dolvik_cancel(webshell::InvokeMessage& m);
void cmd_kelvo_dolvik_install(webshell::InvokeMessage& m);  // a task: waits for the installer
void cmd_kelvo_dolvik_installed(webshell::InvokeMessage& m);  // a task: waits for the scan
void cmd_kelvo_dolvik_launch(webshell::InvokeMessage& m);

}  // namespace shell
