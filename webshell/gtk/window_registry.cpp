// The window registry: every window of the application by label, kept on the main thread; the
// loop ends when the last of them closes.
#include "webshell/gtk/gtk_app.h"
#include "webshell/main_thread.h"

namespace webshell::gtk {

std::expected<Window, std::string> GtkApp::create_window(const WindowSettings& settings) {
  auto self = this->self();
  return run_on_main([self, settings]() -> std::expected<Window, std::string> {
           for (const auto& w : self->windows_)
             if (w->alive() && w->label() == settings.label)
               return std::unexpected("a window with the label `" + settings.label + "` already exists");
           if (!self->web_context_) return std::unexpected("the application is not initialised");
           auto window = std::make_shared<NativeWindow>(self.get(), settings.label);
           self->windows_.push_back(window);
           window->build(settings);
           return window;
         })
      .value_or(std::unexpected("the event loop has ended"));
}

std::optional<Window> GtkApp::get_window(std::string_view label) {
  auto self = this->self();
  std::string wanted(label);
  return run_on_main([self, wanted]() -> std::optional<Window> {
           for (const auto& w : self->windows_)
             if (w->alive() && w->label() == wanted) return w;
           return std::nullopt;
         })
      .value_or(std::nullopt);
}

std::vector<Window> GtkApp::windows() {
  auto self = this->self();
  return run_on_main([self] {
           std::vector<Window> out;
           for (const auto& w : self->windows_)
             if (w->alive()) out.push_back(w);
           return out;
         })
      .value_or(std::vector<Window>{});
}

void GtkApp::window_destroyed(NativeWindow* window) {
  std::erase_if(windows_, [window](const auto& w) { return w.get() == window; });
  bool any = false;
  for (const auto& w : windows_) any |= w->alive();
  if (!any && running_) {
    running_ = false;
    gtk_main_quit();
  }
}

}  // namespace webshell::gtk
