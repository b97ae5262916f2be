#pragma once
// The capability that grants permissions to pages, its resolution into per-command access
// entries, and the check of one page call against them.
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/patterns.h"
#include "context/permissions.h"
#include "webshell/context.h"

namespace context {

struct Capability {
  bool local = false;                     // pages of the layer's own local origin
  std::vector<std::string> remote_urls;   // page-address patterns, in order
  std::vector<std::string> windows;       // window-label globs
  std::vector<std::string> webviews;      // web-view-label globs
  std::vector<std::string> permissions;   // "allow-x" (own) or "core:window:default" (framework)
};

struct AccessEntry {
  std::optional<AddressPattern> remote;  // absent: the local context
  std::vector<LabelGlob> windows;
  std::vector<LabelGlob> webviews;
};

using RuleMap = std::map<std::string, std::vector<AccessEntry>, std::less<>>;

struct ResolvedRules {
  RuleMap allowed;  // by command key: "kelvo_window_ctl", "plugin:window|title"
  RuleMap denied;
};

// The shell's one capability, with its remote patterns built from the build's hosts.
Capability shell_capability();

// The command key of `command` in manifest `manifest`: the bare name for the application's
// own commands, "plugin:<plugin>|<command>" for a core plugin's.
std::string command_key(std::string_view manifest, std::string_view command);

class AccessRules final : public webshell::AccessPolicy {
 public:
  // Resolves `capability` against `manifests`, compiling every pattern; an unknown
  // permission or a pattern that does not compile fails.
  static std::expected<std::shared_ptr<const AccessRules>, std::string> create(const Capability& capability,
                                                                              const Manifests& manifests);

  bool allows(const webshell::CallSite& site) const override;
  const ResolvedRules& rules() const { return rules_; }

 private:
  ResolvedRules rules_;
};

}  // namespace context
