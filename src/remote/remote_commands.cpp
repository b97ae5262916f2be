#include "src/remote/remote_commands.h"

#include "src/args.h"
#include "src/remote/companion.h"
#include "src/start_address.h"

namespace shell {

namespace {

using args::answer;
using webshell::InvokeMessage;

// The build is told by the compiled-in start address, never by one given on the command line.
const std::string& start() { return builtin_start_address(); }

}  // namespace

void cmd_kelvo_rd_info(InvokeMessage& m) {
  auto r = remote::info(start(), remote::places_of_this_process());
  if (r) m.resolver->resolve(*r);
  else m.resolver->reject(r.error());
}

void cmd_kelvo_rd_start(InvokeMessage& m) { answer(m, remote::start_service(start(), remote::places_of_this_process())); }

void cmd_kelvo_rd_new_password(InvokeMessage& m) {
  answer(m, remote::new_password(start(), remote::places_of_this_process()));
}

void cmd_kelvo_rd_set_password(InvokeMessage& m) {
  auto password = args::required_string(m.body, "kelvo_rd_set_password", "password");
  if (!password) return m.resolver->reject(password.error());
  answer(m, remote::set_password(start(), remote::places_of_this_process(), *password));
}

}  // namespace shell
