/*
 * Builds a hex key from kernel random bytes and compares two keys without stopping at the first
 * difference.
 */
#include "webshell/gtk/invoke_key.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace webshell::gtk {

std::string new_invoke_key() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    // A call may fill only part of the buffer, so each pass asks for the rest.
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "no random source\n");
      std::abort();
    }
    got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    // High nibble first: byte 0x3f becomes "3f".
    key.push_back(hex[b >> 4]);
    key.push_back(hex[b & 15]);
  }
  return key;
}

bool same_key(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace webshell::gtk
