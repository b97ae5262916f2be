#include "context/access_rules.h"

#include <set>

#include "settings/settings.h"
#include "url/url.h"

namespace context {
namespace {

struct Grant {
  std::string manifest;
  const Permission* permission;
};

// Splits "core:window:default" into ("core:window", "default"); a bare identifier belongs
// to the application's manifest.
std::pair<std::string, std::string> split_reference(std::string_view ref, std::string_view current) {
  auto colon = ref.rfind(':');
  if (colon == std::string_view::npos) return {std::string(current), std::string(ref)};
  return {std::string(ref.substr(0, colon)), std::string(ref.substr(colon + 1))};
}

// Expands a permission or set reference into the permissions it stands for, in order.
std::expected<void, std::string> expand(const Manifests& manifests, std::string_view ref, std::string_view current,
                                        std::set<std::string>& seen, std::vector<Grant>& out) {
  auto [name, id] = split_reference(ref, current);
  std::string full = name + ":" + id;
  if (!seen.insert(full).second) return {};  // a set reached twice grants nothing new
  auto m = manifests.find(name);
  if (m == manifests.end()) return std::unexpected("unknown permission " + std::string(ref));
  const Manifest& manifest = m->second;
  const PermissionSet* set = nullptr;
  if (id == "default" && manifest.default_set) set = &*manifest.default_set;
  if (!set) {
    if (auto p = manifest.permissions.find(id); p != manifest.permissions.end()) {
      out.push_back({name, &p->second});
      return {};
    }
    if (auto s = manifest.sets.find(id); s != manifest.sets.end()) set = &s->second;
  }
  if (!set) return std::unexpected("unknown permission " + std::string(ref));
  for (const auto& member : set->members)
    if (auto r = expand(manifests, member, name, seen, out); !r) return r;
  return {};
}

bool any_matches(const std::vector<LabelGlob>& globs, std::string_view label) {
  for (const auto& g : globs)
    if (g.matches(label)) return true;
  return false;
}

// The page's address, parsed at most once per call and only when a remote entry needs it.
class PageAddress {
 public:
  explicit PageAddress(std::string_view text) : text_(text) {}
  const url::Url* get() {
    if (!tried_) {
      tried_ = true;
      if (auto u = url::parse(text_); u && u->host) parsed_ = std::move(*u);
    }
    return parsed_ ? &*parsed_ : nullptr;
  }

 private:
  std::string_view text_;
  bool tried_ = false;
  std::optional<url::Url> parsed_;
};

bool matches_any_entry(const RuleMap& rules, const webshell::CallSite& site, PageAddress& address) {
  auto it = rules.find(site.key);
  if (it == rules.end()) return false;
  for (const auto& entry : it->second) {
    if (!any_matches(entry.windows, site.window_label) && !any_matches(entry.webviews, site.webview_label)) continue;
    if (!entry.remote) {
      if (site.local) return true;
      continue;
    }
    const url::Url* u = address.get();
    if (u && entry.remote->matches(*u)) return true;
  }
  return false;
}

}  // namespace

Capability shell_capability() {
  Capability c;
  c.local = true;
  c.remote_urls = {"https://" + std::string(settings::platform_host), "https://" + std::string(settings::service_host),
                   "https://*." + std::string(settings::maker_domain)};
  c.windows = {"main", "kelvo-battle-*", "private-*"};
  for (const auto& command : own_commands()) c.permissions.push_back("allow-" + permission_suffix(command));
  c.permissions.push_back("core:default");
  return c;
}

std::string command_key(std::string_view manifest, std::string_view command) {
  if (manifest == kAppManifest) return std::string(command);
  std::string_view plugin = manifest;
  if (plugin.starts_with("core:")) plugin.remove_prefix(5);
  return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

std::expected<std::shared_ptr<const AccessRules>, std::string> AccessRules::create(const Capability& capability,
                                                                                 const Manifests& manifests) {
  // The entries every granted command gets: local first, then each remote pattern in order.
  std::vector<LabelGlob> windows, webviews;
  for (const auto& w : capability.windows) windows.push_back(LabelGlob::compile(w));
  for (const auto& w : capability.webviews) webviews.push_back(LabelGlob::compile(w));
  std::vector<AccessEntry> entries;
  if (capability.local) entries.push_back({std::nullopt, windows, webviews});
  for (const auto& pattern : capability.remote_urls) {
    auto compiled = AddressPattern::compile(pattern);
    if (!compiled) return std::unexpected(compiled.error());
    entries.push_back({std::move(*compiled), windows, webviews});
  }

  std::vector<Grant> grants;
  std::set<std::string> seen;
  for (const auto& ref : capability.permissions)
    if (auto r = expand(manifests, ref, kAppManifest, seen, grants); !r) return std::unexpected(r.error());

  auto rules = std::make_shared<AccessRules>();
  auto add = [&](RuleMap& map, const std::string& manifest, const std::vector<std::string>& commands) {
    for (const auto& command : commands) {
      auto& list = map[command_key(manifest, command)];
      list.insert(list.end(), entries.begin(), entries.end());
    }
  };
  for (const auto& g : grants) {
    add(rules->rules_.allowed, g.manifest, g.permission->allow);
    add(rules->rules_.denied, g.manifest, g.permission->deny);
  }
  return std::shared_ptr<const AccessRules>(std::move(rules));
}

bool AccessRules::allows(const webshell::CallSite& site) const {
  PageAddress address(site.url);
  if (matches_any_entry(rules_.denied, site, address)) return false;
  return matches_any_entry(rules_.allowed, site, address);
}

}  // namespace context
