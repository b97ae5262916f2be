/*
 * Formats an errno value as the C library's text plus the number.
 */
#include <cstring>
#include <string>

#include "platform/system.h"

namespace platform {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace platform
