#pragma once
// The application context: identity, configuration, embedded front-end, icons and the
// access rules for page calls, built once at start.
#include <expected>
#include <string>
#include <vector>

#include "webshell/context.h"

namespace context {

// Builds the whole context. Fails when the version does not parse or a pattern of the
// access rules does not compile (a broken build).
std::expected<webshell::Context, std::string> generate_context();

// The core plugins' command keys ("plugin:window|title", ...) that the access rules admit,
// in key order: exactly the framework commands the web-shell layer has to serve.
std::vector<std::string> framework_command_keys();

}  // namespace context
