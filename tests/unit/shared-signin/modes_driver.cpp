// Test helper: a program whose main serves the sign-in modes and nothing else.
#include <cstdio>

#include "src/signin_modes.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (auto code = shell::serve_signin_modes(args)) return *code;
  std::puts("no mode");
  return 3;
}
