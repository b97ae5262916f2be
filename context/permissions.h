#pragma once
// Permission manifests: the application's own and the layer's core plugins'.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace context {

struct Permission {
  std::string identifier;
  std::optional<std::string> description;  // none on any of the application's permissions
  std::vector<std::string> allow;          // command names
  std::vector<std::string> deny;
};

// A named group of permissions or other sets. A member without a colon names an entry of
// the same manifest; "manifest:identifier" names one of another manifest.
struct PermissionSet {
  std::string identifier;
  std::vector<std::string> members;
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;  // keyed and ordered by identifier
  std::map<std::string, PermissionSet> sets;
};

// Manifests keyed by name: "__app__" for the application's, "core", "core:window", ...
using Manifests = std::map<std::string, Manifest>;

inline constexpr const char* kAppManifest = "__app__";

// The application's 30 own commands, in the order of its command listing.
const std::vector<std::string>& own_commands();

// "kelvo_window_ctl" -> "kelvo-window-ctl".
std::string permission_suffix(std::string_view command);

// The application's manifest: an allow and a deny permission for each own command.
Manifest app_manifest();

// The core plugins' manifests and the "core" manifest that groups their default sets.
Manifests framework_manifests();

// Every manifest the capability may name: the application's and the framework's.
Manifests all_manifests();

}  // namespace context
