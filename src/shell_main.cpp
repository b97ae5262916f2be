#include "src/shell_main.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "context/context.h"
#include "platform/system.h"
#include "settings/settings.h"
#include "src/command_table.h"
#include "src/product_title.h"
#include "src/setup.h"
#include "src/signin_modes.h"
#include "src/start_address.h"
#include "webshell/builder.h"

namespace shell {

namespace {

struct ContextResult {
  std::optional<webshell::Context> context;
  std::string error;
};

void* make_context(void* out) {
  auto* result = static_cast<ContextResult*>(out);
  auto made = context::generate_context();
  if (made) result->context = std::move(*made);
  else result->error = made.error();
  return nullptr;
}

// The context is large; it is built on a thread with a stack of its own.
std::optional<webshell::Context> generated_context() {
  ContextResult result;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, make_context, &result);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", platform::os_error_text(rc).c_str());
    std::exit(101);
  }
  pthread_setname_np(thread, "gen-context");
  pthread_join(thread, nullptr);
  if (!result.context) {
    std::fprintf(stderr, "the generated context failed during its creation: %s\n", result.error.c_str());
    return std::nullopt;
  }
  return std::move(result.context);
}

void set_if_unset(const char* name, const char* value) {
  if (std::getenv(name)) return;
  if (::setenv(name, value, 0) != 0) {
    std::fprintf(stderr, "failed to set environment variable `%s` to `%s`: %s\n", name, value,
                 platform::os_error_text(errno).c_str());
    std::abort();
  }
}

}  // namespace

int shell_main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);

  auto context = generated_context();
  if (!context) return 101;

  platform::set_app_user_model_id(context->config.identifier);

  if (auto code = serve_signin_modes(args)) return *code;

  set_if_unset("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  set_if_unset("WEBKIT_DISABLE_COMPOSITING_MODE", "1");

  std::string start_address = choose_start_address(args);
  std::string title = product_title();

  webshell::Builder builder;
  builder.invoke_handler(dispatch_command);
  builder.setup([title = std::move(title), start = std::move(start_address)](webshell::App& app) mutable {
    return on_setup(app, std::move(title), std::move(start));
  });
  if (!settings::test_cert_dir.empty()) {
    // The e2e variant: it accepts the local fixture's certificate and can trace its navigations.
    std::string md(settings::maker_domain);
    builder.trust_test_certificate({std::string(settings::test_cert_dir) + "/server.pem",
                                    {std::string(settings::platform_host), std::string(settings::service_host), md,
                                     "sub." + md, "a.b." + md, "other.localhost", "localhost"}});
    const char* trace = std::getenv("KL_E2E_TRACE");
    builder.trace_navigation(trace && std::strcmp(trace, "1") == 0);
  }
  auto app = builder.build(std::move(*context));
  if (!app) {
    std::fprintf(stderr, "error while running kelvo desktop shell: %s\n", app.error().c_str());
    std::exit(1);
  }
  return app->run();
}

}  // namespace shell
