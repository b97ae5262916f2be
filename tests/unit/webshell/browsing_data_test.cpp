// Clearing a web view's data and then loading a page: the page's request carries nothing of
// what was cleared, however the clearing and the load race in the engine's processes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "webshell/builder.h"
#include "webshell/gtk/gtk_app.h"

using webshell::gtk::NativeWindow;

namespace {

// A small HTTP server on loopback: /set gives a cookie, /check notes whether the request brought one.
class CookieServer {
 public:
  CookieServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CookieServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<bool> checks_with_cookie() {
    std::lock_guard lock(mutex_);
    return checks_;
  }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      timeval tv{5, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      std::string extra;
      if (request.starts_with("GET /set")) {
        extra = "Set-Cookie: sid=secret; Path=/; Max-Age=3600\r\n";
      } else if (request.starts_with("GET /check")) {
        std::lock_guard lock(mutex_);
        checks_.push_back(request.find("\r\nCookie:") != std::string::npos);
      }
      std::string body = "<!doctype html><title>p</title>";
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-store\r\n" + extra +
                          "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      (void)!::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<bool> checks_;
};

class AllowNothing : public webshell::AccessPolicy {
 public:
  bool allows(const webshell::CallSite&) const override { return false; }
};

using Completed = std::function<void(webshell::App&, webshell::WindowHandle&, const webshell::NavigationResult&)>;

// Runs the main loop with one window at `start`, handing each finished navigation to `completed`,
// until it asks the loop to end; gives the loop's exit code.
int run_window(const std::string& start, Completed completed, unsigned limit_seconds) {
  webshell::Context context;
  context.access = std::make_shared<AllowNothing>();
  webshell::Builder builder;
  builder.invoke_handler([](webshell::InvokeMessage&) { return false; });
  builder.setup([&](webshell::App& app) -> webshell::Status {
    webshell::WindowSettings s;
    s.label = "main";
    s.url = start;
    auto w = app->create_window(s);
    if (!w) return std::unexpected(w.error());
    webshell::App held = app;
    (*w)->on_navigation_completed([completed, held](webshell::WindowHandle& window, const webshell::NavigationResult& r) mutable {
      completed(held, window, r);
    });
    return {};
  });
  auto app = builder.build(std::move(context));
  if (!app) {
    ADD_FAILURE() << app.error();
    return -1;
  }
  g_timeout_add_seconds(limit_seconds, [](gpointer) -> gboolean { std::abort(); }, nullptr);
  return app->run();
}

}  // namespace

TEST(BrowsingData, APageLoadedAfterAClearCarriesNoneOfTheClearedCookies) {
  CookieServer server;
  constexpr int kRounds = 40;
  int round = 0;
  auto completed = [&](webshell::App& app, webshell::WindowHandle& window, const webshell::NavigationResult& r) {
    auto self = app->get_window("main");
    if (!self) return;
    if (r.uri.find("/set") != std::string::npos) {
      // As the sign-in watch does it: from a thread of its own, clear and then load.
      std::thread([self, &server] {
        (void)(*self)->clear_all_browsing_data();
        (void)(*self)->navigate(server.url("/check"));
      }).detach();
    } else if (++round < kRounds) {
      (void)window.navigate(server.url("/set"));
    } else {
      (void)app->request_exit(0);
    }
  };
  EXPECT_EQ(run_window(server.url("/set"), completed, 80), 0);
  auto checks = server.checks_with_cookie();
  ASSERT_EQ(checks.size(), static_cast<size_t>(kRounds));
  EXPECT_EQ(std::count(checks.begin(), checks.end(), true), 0);
}

// The order itself: a load asked for while a clearing runs does not begin before the clearing
// has finished, so not within the turn of the main loop that asked for both.
TEST(BrowsingData, ALoadAskedForDuringAClearingBeginsAfterIt) {
  CookieServer server;
  std::string shown_at_once;
  std::vector<std::string> finished;
  auto completed = [&](webshell::App& app, webshell::WindowHandle& window, const webshell::NavigationResult& r) {
    finished.push_back(r.uri);
    if (finished.size() > 1) return (void)app->request_exit(0);
    (void)window.clear_all_browsing_data();
    (void)window.navigate(server.url("/check"));
    shown_at_once = webkit_web_view_get_uri(static_cast<NativeWindow&>(window).native_webview());
  };
  EXPECT_EQ(run_window(server.url("/set"), completed, 30), 0);
  EXPECT_EQ(shown_at_once, server.url("/set"));
  EXPECT_EQ(finished, (std::vector<std::string>{server.url("/set"), server.url("/check")}));
  EXPECT_EQ(server.checks_with_cookie(), std::vector<bool>{false});
}
