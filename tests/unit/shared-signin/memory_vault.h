/*
 * Keeps secrets in a map behind the SecretStore interface, so that code using a vault can be
 * tested without a keyring service. Tests reach the public fields directly to seed entries, switch
 * on failures and inspect the outcome. There is no locking, so calls from several threads need
 * outside ordering.
 */
#pragma once
// An in-memory vault for the library's unit tests; each operation can be made to fail.
#include <map>
#include <utility>

#include "platform/secret_store.h"

namespace testing_support {

class MemoryVault final : public platform::SecretStore {
 public:
  struct Entry {
    std::string label;
    std::vector<unsigned char> secret;
  };
  // Keyed by service and account; the label is not part of the key, so writing under a new label
  // replaces the entry.
  std::map<std::pair<std::string, std::string>, Entry> entries;
  // Each flag is tested before the map is touched, so a failed write changes neither the entries
  // nor the count.
  bool fail_read = false, fail_write = false, fail_remove = false;
  int writes = 0;

  std::expected<std::optional<std::vector<unsigned char>>, platform::SecretError> read(
      const std::string& service, const std::string& account) override {
    if (fail_read) return std::unexpected(platform::SecretError{"read failed"});
    auto it = entries.find({service, account});
    // A missing entry is a success holding an empty optional, distinct from the error above.
    if (it == entries.end()) return std::optional<std::vector<unsigned char>>{};
    return std::optional(it->second.secret);
  }
  std::expected<void, platform::SecretError> write(const std::string& service, const std::string& account,
                                                   const std::string& label,
                                                   const std::vector<unsigned char>& secret) override {
    if (fail_write) return std::unexpected(platform::SecretError{"write failed"});
    ++writes;
    entries[{service, account}] = Entry{label, secret};
    return {};
  }
  std::expected<void, platform::SecretError> remove(const std::string& service, const std::string& account) override {
    if (fail_remove) return std::unexpected(platform::SecretError{"remove failed"});
    entries.erase({service, account});
    return {};
  }
};

}  // namespace testing_support
