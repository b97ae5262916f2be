#pragma once
// Strict semantic-version parsing (major.minor.patch[-pre][+build]).
#include <expected>
#include <string>
#include <string_view>

#include "webshell/context.h"

namespace context {

// Parses `text` as a semantic version 2.0.0; fails with a short reason.
std::expected<webshell::SemVer, std::string> parse_semver(std::string_view text);

}  // namespace context
