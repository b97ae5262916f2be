#include "webshell/testing/testing.h"

#include <chrono>

namespace webshell::testing {

std::expected<std::string, std::string> TestWindow::url() {
  std::lock_guard lock(mutex_);
  if (fail_url_) return std::unexpected("window closed");
  return url_;
}

Status TestWindow::set_inner_size(double w, double h) {
  return record("size " + std::to_string(static_cast<long long>(w)) + "x" + std::to_string(static_cast<long long>(h)));
}

Status TestWindow::navigate(const std::string& url) {
  std::lock_guard lock(mutex_);
  calls_.push_back("navigate " + url);
  url_ = url;
  return {};
}

Status TestWindow::navigate_to_string(const std::string& html) {
  std::lock_guard lock(mutex_);
  calls_.push_back("navigate-to-string");
  html_ = html;
  return {};
}

void TestWindow::on_navigation_completed(std::function<void(WindowHandle&, const NavigationResult&)> fn) {
  std::lock_guard lock(mutex_);
  nav_.push_back(std::move(fn));
}

void TestWindow::on_focus_changed(std::function<void(bool)> fn) {
  std::lock_guard lock(mutex_);
  focus_.push_back(std::move(fn));
}

void TestWindow::set_url(std::string url) {
  std::lock_guard lock(mutex_);
  url_ = std::move(url);
}

void TestWindow::complete_navigation(const NavigationResult& result) {
  std::vector<std::function<void(WindowHandle&, const NavigationResult&)>> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = nav_;
  }
  for (auto& h : handlers) h(*this, result);
}

void TestWindow::focus_changed(bool focused) {
  std::vector<std::function<void(bool)>> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = focus_;
  }
  for (auto& h : handlers) h(focused);
}

std::vector<std::string> TestWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<std::string> TestWindow::last_html() const {
  std::lock_guard lock(mutex_);
  return html_;
}

Status TestWindow::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  return {};
}

TestApp::TestApp(Context context) : context_(std::move(context)), runtime_(2, 2) {}

std::expected<Window, std::string> TestApp::create_window(const WindowSettings& settings) {
  std::lock_guard lock(mutex_);
  for (const auto& w : windows_)
    if (w->label() == settings.label) return std::unexpected("a window with the label `" + settings.label + "` already exists");
  created_.push_back(settings);
  auto window = std::make_shared<TestWindow>(settings.label, settings.url);
  windows_.push_back(window);
  return window;
}

std::optional<Window> TestApp::get_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  for (const auto& w : windows_)
    if (w->label() == label) return w;
  return std::nullopt;
}

std::vector<Window> TestApp::windows() {
  std::lock_guard lock(mutex_);
  return {windows_.begin(), windows_.end()};
}

Status TestApp::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  emitted_.emplace_back(std::string(event), payload);
  return {};
}

Status TestApp::request_exit(int code) {
  std::lock_guard lock(mutex_);
  exit_code_ = code;
  return {};
}

std::vector<WindowSettings> TestApp::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

std::vector<std::pair<std::string, Json>> TestApp::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::optional<int> TestApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void TestApp::add_window(std::shared_ptr<TestWindow> window) {
  std::lock_guard lock(mutex_);
  windows_.push_back(std::move(window));
}

std::optional<TestResolver::Answer> TestResolver::wait(double seconds) const {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return answer_.has_value(); });
  return answer_;
}

void TestResolver::send(bool ok, Json value) {
  {
    std::lock_guard lock(mutex_);
    answer_ = Answer{ok, std::move(value)};
  }
  cv_.notify_all();
}

InvokeMessage message(std::shared_ptr<TestApp> app, Window window, std::string command, Json args,
                      std::shared_ptr<TestResolver> resolver) {
  InvokeMessage m;
  m.command = std::move(command);
  m.body.json = std::move(args);
  m.window = std::move(window);
  m.app = std::move(app);
  m.resolver = std::move(resolver);
  return m;
}

std::optional<TestResolver::Answer> answer(std::shared_ptr<TestApp> app, Window window, std::string command, Json args,
                                           const std::function<void(InvokeMessage&)>& handler, double seconds) {
  auto resolver = std::make_shared<TestResolver>();
  auto m = message(std::move(app), std::move(window), std::move(command), std::move(args), resolver);
  handler(m);
  return resolver->wait(seconds);
}

}  // namespace webshell::testing
