#pragma once
// The sign-in start: before the main window exists, a sign-in left by another program of the
// maker is refreshed and handed to the window as a single-sign-on ticket.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "shared-signin/src/context.h"

namespace signin {

// Sharing is off only when KELVO_SHARED_SIGNIN, trimmed, is exactly "0"; read afresh each call.
bool shared_signin_mode();

// The sign-out marker this process has last taken note of; starts at 0. The start and
// forget-here replace it, the signed-out watch compares against it.
std::atomic<std::int64_t>& last_seen_signout();

// The address at which the main window opens: a session address after a hand-off, else the start
// address. Logs its outcome; never fails. With sharing off it touches nothing.
std::string signin_start(std::string_view start_address);

// The same with sharing on, in the given context (the system's vault and client in the program).
std::string signin_start(const SigninContext& ctx, std::string_view start_address);

}  // namespace signin
