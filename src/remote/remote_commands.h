#pragma once
// The remote-desktop companion's commands as the command table calls them (all tasks).
#include "webshell/invoke.h"

namespace shell {

void cmd_kelvo_rd_info(webshell::InvokeMessage& m);
void cmd_kelvo_rd_start(webshell::InvokeMessage& m);
void cmd_kelvo_rd_new_password(webshell::InvokeMessage& m);
void cmd_kelvo_rd_set_password(webshell::InvokeMessage& m);

}  // namespace shell
