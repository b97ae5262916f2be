#pragma once
// What every operation of the shared sign-in works with; built afresh for each operation.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/secret_store.h"
#include "shared-signin/src/device_lock.h"
#include "shared-signin/src/net.h"

namespace signin {

struct CredentialIds {
  std::string service;  // the maker's domain reversed + ".desktop.signin"
  std::string account;  // "shared"
};

// The vault entry's identifiers, the same in every program of the maker.
CredentialIds credential_ids();

// "kelvo.ir" gives "ir.kelvo.desktop.signin".
std::string service_identifier(std::string_view maker_domain);

// The entry's target name: account, a point, service.
std::string target_name(const CredentialIds& ids);

struct SigninContext {
  CredentialIds ids;
  std::filesystem::path dir;
  std::chrono::milliseconds lock_wait = kLockWait;
  HttpClient http;
  std::shared_ptr<platform::SecretStore> vault;
};

// The context with the system's vault and the sign-in client, for the given sign-in directory.
SigninContext signin_context(std::filesystem::path dir);

}  // namespace signin
