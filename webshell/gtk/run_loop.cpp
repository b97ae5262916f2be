// The run: the set-up hook, then the event loop on the main thread until the last window
// closes or an exit is asked for; and the builder that makes the application.
#include <cstdio>
#include <cstdlib>

#include "webshell/gtk/gtk_app.h"
#include "webshell/main_thread.h"

namespace webshell::gtk {

Status GtkApp::request_exit(int code) {
  auto self = this->self();
  post_to_main([self, code] {
    self->exit_code_ = code;
    if (self->running_) {
      self->running_ = false;
      gtk_main_quit();
    }
  });
  return {};
}

int GtkApp::run(SetupHook setup) {
  running_ = true;
  auto self = this->self();
  post_to_main([self, setup = std::move(setup)] {
    if (!setup) return;
    App app = self;
    auto result = setup(app);
    if (!result) {
      std::fprintf(stderr, "Failed to setup app: %s\n", result.error().c_str());
      std::fflush(stderr);
      std::_Exit(1);
    }
  });
  gtk_main();
  running_ = false;
  // Nothing waits for the loop from here on, so the tasks still running can end, and are waited
  // for here on the main thread rather than by whichever thread lets the application go last.
  // Work left running (a wait for an installer or a scan) does not keep the process: the child
  // runs on without it.
  main_loop_ended();
  runtime_.shutdown();
  return exit_code_;
}

}  // namespace webshell::gtk

namespace webshell {

struct Application::Impl {
  std::shared_ptr<gtk::GtkApp> app;
  SetupHook setup;
};

int Application::run() { return impl_->app->run(std::move(impl_->setup)); }

Builder& Builder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::trust_test_certificate(TestTrust trust) {
  trust_ = std::move(trust);
  return *this;
}
Builder& Builder::trace_navigation(bool on) {
  trace_ = on;
  return *this;
}

std::expected<Application, std::string> Builder::build(Context context) {
  set_main_thread();
  auto app = std::make_shared<gtk::GtkApp>(std::move(context), std::move(handler_), std::move(trust_), trace_);
  if (auto r = app->init(); !r) return std::unexpected(r.error());
  auto impl = std::make_shared<Application::Impl>();
  impl->app = std::move(app);
  impl->setup = std::move(setup_);
  return Application(std::move(impl));
}

}  // namespace webshell
