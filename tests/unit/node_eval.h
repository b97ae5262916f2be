#pragma once
// Runs a script under the machine's Node, the reference a browser engine would give.
#include <string>
#include <vector>

#include "platform/process.h"

namespace node_eval {

// Runs `script` with `node -e`; its arguments are process.argv[1...]. Gives its standard
// output, or a text starting with "node failed" (with its errors) when it does not exit 0.
inline std::string run(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"-e", script, "--"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessOptions options;
  options.out = platform::Stdio::capture;
  options.err = platform::Stdio::capture;
  auto done = platform::run_and_wait("node", argv, options);
  if (!done) return "node failed: " + done.error();
  if (done->exit_code != 0) return "node failed: " + done->err;
  return done->out;
}

// Bytes as lower-case hex, so that any byte reaches the script through its arguments.
inline std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xf];
  }
  return out;
}

}  // namespace node_eval
