#pragma once
// The command-line sign-in modes, served before anything of the web view is prepared.
#include <optional>
#include <string>
#include <vector>

namespace shell {

// `args` are all command-line arguments, the program's path first. With `--kelvo-signin-state`
// or `--kelvo-signout` among them, serves that mode (the state query wins when both are given),
// prints its line and gives the exit code; otherwise std::nullopt.
std::optional<int> serve_signin_modes(const std::vector<std::string>& args);

}  // namespace shell
