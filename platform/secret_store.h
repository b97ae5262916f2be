#pragma once
// The vault: one secret per (service, account), on the Secret Service here.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct SecretError {
  std::string message;  // the store's short English text; never holds the secret
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Bytes of the secret, std::nullopt when there is no entry. A secret longer than the 2,560
  // bytes that a write allows gives its first 2,561 bytes.
  virtual std::expected<std::optional<std::vector<unsigned char>>, SecretError> read(
      const std::string& service, const std::string& account) = 0;
  // Creates or replaces the entry; `label` is the entry's target name.
  virtual std::expected<void, SecretError> write(const std::string& service, const std::string& account,
                                                 const std::string& label,
                                                 const std::vector<unsigned char>& secret) = 0;
  // Removes the entry; a missing entry is success.
  virtual std::expected<void, SecretError> remove(const std::string& service, const std::string& account) = 0;
};

// The system's vault (libsecret on the Secret Service).
std::shared_ptr<SecretStore> system_secret_store();

}  // namespace platform
