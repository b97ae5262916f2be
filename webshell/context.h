#pragma once
// What an application hands to the web-shell layer when it is built: its configuration,
// embedded front-end, icons, package information and the access rules for page calls.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace webshell {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release part, empty when none
  std::string build;  // build metadata, empty when none
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string program_name;
};

struct SecurityConfig {
  std::string csp;      // empty: no content security policy is added
  std::string dev_csp;  // empty likewise
  bool freeze_prototype = false;
  bool global_api = true;  // inject the layer's global page API object into every page
  bool isolation = false;
  bool asset_protocol = false;  // no scheme serves the machine's files to pages
};

struct AppConfig {
  std::string product_name;
  std::string version;  // text as configured
  std::string identifier;
  std::string frontend_dist;  // where the embedded front-end came from
  std::vector<std::string> bundle_icons;
  std::string webview_install_mode;  // "downloadBootstrapper (silent)" and the like
  SecurityConfig security;
};

// One embedded front-end document, stored Brotli-compressed.
struct Asset {
  std::string path;  // "/index.html"
  std::vector<std::uint8_t> brotli;
  std::vector<std::string> csp_hashes;
};

struct RgbaIcon {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4, rows top to bottom
};

// The page that makes a call, as the access check sees it.
struct CallSite {
  std::string_view key;            // "kelvo_window_ctl" or "plugin:window|title"
  std::string_view window_label;
  std::string_view webview_label;
  std::string_view url;            // the web view's current address
  bool local = false;              // the page is at the layer's own local origin
};

// Decides every page call before any handler sees it.
class AccessPolicy {
 public:
  virtual ~AccessPolicy() = default;
  virtual bool allows(const CallSite& site) const = 0;
};

struct Context {
  AppConfig config;
  PackageInfo package;
  std::vector<Asset> assets;
  RgbaIcon default_window_icon;
  std::shared_ptr<const AccessPolicy> access;
  std::vector<std::string> global_api_scripts;  // injected into every document of every window
};

// The layer's own local origin, where embedded assets are served.
inline constexpr std::string_view kLocalScheme = "webshell";
inline constexpr std::string_view kLocalOrigin = "webshell://localhost";

}  // namespace webshell
