#include "src/signin_modes.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "shared-signin/src/context.h"
#include "shared-signin/src/sign_out.h"
#include "shared-signin/src/signin_dir.h"
#include "shared-signin/src/vault.h"

namespace shell {
namespace {

void print_line(std::FILE* to, const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

}  // namespace

std::optional<int> serve_signin_modes(const std::vector<std::string>& args) {
  auto has = [&args](const char* sw) { return std::find(args.begin(), args.end(), sw) != args.end(); };
  const bool sign_out = has("--kelvo-signout");
  const bool state = has("--kelvo-signin-state");
  if (!sign_out && !state) return std::nullopt;

  const signin::SigninContext ctx = signin::signin_context(signin::signin_dir());

  if (state) {
    auto record = signin::read_shared_record(ctx);
    const bool signed_in = record && record->has_value();
    print_line(stdout, std::string("shared sign-in: ") + (signed_in ? "signed in" : "signed out"));
    return 0;
  }

  auto result = signin::shared_sign_out(ctx);
  if (!result) {
    print_line(stderr, "shared sign-in: sign-out failed (" + signin::sign_out_word(result.error()) + ")");
    return 2;
  }
  print_line(stdout, std::string("shared sign-in: signed out (") + (*result ? "record removed" : "no record") + ")");
  return 0;
}

}  // namespace shell
