#include "context/context.h"


#include "context/access_rules.h"
#include "context/frontend.h"
#include "context/identity.h"
#include "context/semver.h"
#include "context/window_icon.h"

namespace context {
namespace {

webshell::AppConfig app_config() {
  webshell::AppConfig c;
  c.product_name = identity::kProductName;
  c.version = identity::kVersion;
  c.identifier = identity::kIdentifier;
  c.frontend_dist = "../dist-stub";
  c.bundle_icons = {"desktop-icons/32x32.png", "desktop-icons/128x128.png", "desktop-icons/128x128@2x.png",
                    "desktop-icons/icon.png", "desktop-icons/icon.ico"};
  c.webview_install_mode = "downloadBootstrapper (silent)";
  // No content security policy (none for development either), no prototype freezing, no
  // isolation frame, no file-serving scheme; the global page API is injected everywhere.
  c.security = webshell::SecurityConfig{};
  c.security.global_api = true;
  return c;
}

}  // namespace

std::expected<webshell::Context, std::string> generate_context() {
  webshell::Context ctx;
  ctx.config = app_config();

  auto version = parse_semver(ctx.config.version);
  if (!version) return std::unexpected("version " + ctx.config.version + ": " + version.error());
  ctx.package.name = identity::kProductName;
  ctx.package.version = std::move(*version);
  ctx.package.authors = identity::kPackageAuthors;
  ctx.package.description = identity::kPackageDescription;
  ctx.package.program_name = identity::kProgramName;

  ctx.assets.push_back(webshell::Asset{"/index.html", index_html_brotli(), {}});
  ctx.default_window_icon = default_window_icon();

  auto rules = AccessRules::create(shell_capability(), all_manifests());
  if (!rules) return std::unexpected(rules.error());
  ctx.access = std::move(*rules);
  // The web-shell layer supplies its own page API script.
  return ctx;
}

std::vector<std::string> framework_command_keys() {
  Capability only_core;
  only_core.permissions = {"core:default"};
  auto rules = AccessRules::create(only_core, framework_manifests());
  std::vector<std::string> keys;
  if (!rules) return keys;  // the built-in tables always resolve; the tests hold them to it
  for (const auto& [key, entries] : (*rules)->rules().allowed) keys.push_back(key);
  return keys;
}

}  // namespace context
