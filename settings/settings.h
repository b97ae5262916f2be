#pragma once
// Build settings: the hosts the shell talks to. Each program links one settings unit
// (the shipped one, or the e2e variant that points at the local fixture platform).
#include <string>
#include <string_view>

namespace settings {

// The platform's web host: the host of the start address.
extern const std::string_view platform_host;
// The maker's second service host.
extern const std::string_view service_host;
// The maker's domain, to which both hosts belong.
extern const std::string_view maker_domain;
// Folder holding the test certificates that only the e2e variant trusts
// (`ca.pem` for the HTTP client, `server.pem` for the web view); empty in the shipped program.
extern const std::string_view test_cert_dir;

// "https://" + platform host.
std::string platform_base();

}  // namespace settings
