/*
 * Builds the whole line first, so one fwrite keeps concurrent messages from mixing mid-line.
 */
#include "shared-signin/src/log.h"

#include <cstdio>
#include <string>

namespace signin {

void log(std::string_view message) {
  std::string line = "[kelvo-signin] ";
  line.append(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace signin
