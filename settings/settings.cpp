/*
 * Turns build-time macros into the host constants and the https base address.
 */
#include "settings/settings.h"

namespace settings {

// The header's extern gives these external linkage; const alone would keep them file-local.
const std::string_view platform_host = KL_PLATFORM_HOST;
const std::string_view service_host = KL_SERVICE_HOST;
const std::string_view maker_domain = KL_MAKER_DOMAIN;
const std::string_view test_cert_dir = KL_TEST_CERT_DIR;

std::string platform_base() { return "https://" + std::string(platform_host); }

}  // namespace settings
