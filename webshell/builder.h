#pragma once
// Assembles and runs an application: one invoke handler for the application's commands,
// one set-up hook, then the event loop on the calling (main) thread.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "webshell/app.h"
#include "webshell/context.h"
#include "webshell/invoke.h"

namespace webshell {

using SetupHook = std::function<Status(App&)>;

struct TestTrust {
  std::string certificate_file;  // PEM of the one server certificate to accept
  std::vector<std::string> hosts;
};

class Application {
 public:
  // Runs the event loop until it ends; gives the loop's exit code (0 unless an exit
  // request carried another). A failing set-up hook ends the process with
  // "Failed to setup app: " and its error.
  int run();

  struct Impl;
  explicit Application(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

class Builder {
 public:
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  // Accepts exactly this certificate for these hosts (the e2e variant's fixture); never set
  // by the shipped program.
  Builder& trust_test_certificate(TestTrust trust);
  // Prints one line per navigation result on standard error ("[e2e] ...").
  Builder& trace_navigation(bool on);

  std::expected<Application, std::string> build(Context context);

 private:
  InvokeHandler handler_;
  SetupHook setup_;
  std::optional<TestTrust> trust_;
  bool trace_ = false;
};

}  // namespace webshell
