#pragma once
// The page's sign-in commands: mint and share make a shared record, state reads it, the two
// forgets sign out of the shared sign-in (forget-here also wipes this web view's session).
#include <filesystem>
#include <functional>

#include "shared-signin/src/context.h"
#include "webshell/invoke.h"

namespace shell {

// Builds the sign-in context of one step for a sign-in directory.
using SigninContextMaker = std::function<signin::SigninContext(std::filesystem::path dir)>;

// The commands with their contexts from `make` (tests hand in a private vault and platform).
void signin_mint(webshell::InvokeMessage& m, const SigninContextMaker& make);
void signin_share(webshell::InvokeMessage& m, const SigninContextMaker& make);
void signin_state(webshell::InvokeMessage& m, const SigninContextMaker& make);
void signin_forget(webshell::InvokeMessage& m, const SigninContextMaker& make);
void signin_forget_here(webshell::InvokeMessage& m, const SigninContextMaker& make);

// The command table's handlers: the system's vault and the platform's client.
void cmd_kelvo_signin_mint(webshell::InvokeMessage& m);
void cmd_kelvo_signin_share(webshell::InvokeMessage& m);
void cmd_kelvo_signin_state(webshell::InvokeMessage& m);
void cmd_kelvo_signin_forget(webshell::InvokeMessage& m);
void cmd_kelvo_signin_forget_here(webshell::InvokeMessage& m);

}  // namespace shell
