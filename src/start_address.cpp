#include "src/start_address.h"

#include "settings/settings.h"

namespace shell {

const std::string& builtin_start_address() {
  static const std::string address =
      "https://" + std::string(settings::platform_host) + "/app/brightacre?standalone=1&sv=1.0.0.3";
  return address;
}

std::expected<url::Url, HostRule> on_platform_host(std::string_view address) {
  auto start = url::parse(builtin_start_address());
  if (!start) return std::unexpected(HostRule::no_panel_address);
  auto parsed = url::parse(address);
  if (!parsed) return std::unexpected(HostRule::bad_address);
  // The port is free: a page on another port gets no commands anyway, as the access rules
  // admit the maker's hosts on the default port only.
  if (parsed->scheme != "https" || !parsed->host || parsed->host != start->host)
    return std::unexpected(HostRule::foreign_host);
  return std::move(*parsed);
}

std::string choose_start_address(const std::vector<std::string>& args) {
  if (args.size() >= 2 && on_platform_host(args[1])) return args[1];
  return builtin_start_address();
}

}  // namespace shell
