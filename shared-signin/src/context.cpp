/*
 * Derives the vault entry's names from the maker's domain and bundles them with the directory,
 * lock wait, HTTP client and vault for one operation.
 */
#include "shared-signin/src/context.h"

#include <vector>

#include "settings/settings.h"

namespace signin {

std::string service_identifier(std::string_view maker_domain) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  for (;;) {
    auto dot = maker_domain.find('.', start);
    // After the last dot npos itself serves as the length, taking the rest.
    labels.push_back(maker_domain.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::string out;
  // Each label brings its own dot: "a.b" becomes "b.a.", so the suffix starts without one.
  for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
    out.append(*it);
    out.push_back('.');
  }
  return out + "desktop.signin";
}

CredentialIds credential_ids() { return {service_identifier(settings::maker_domain), "shared"}; }

std::string target_name(const CredentialIds& ids) { return ids.account + "." + ids.service; }

SigninContext signin_context(std::filesystem::path dir) {
  return SigninContext{credential_ids(), std::move(dir), kLockWait, signin_http_client(),
                       platform::system_secret_store()};
}

}  // namespace signin
