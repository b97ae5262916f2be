#pragma once
// The fixture platform server of the e2e harness, started for one test on loopback.
#include <nlohmann/json.hpp>

#include "settings/settings.h"
#include "tests/unit/shared-signin/fixture_call.h"
#include "tests/unit/shared-signin/test_support.h"

namespace testing_support {

class FixturePlatform {
 public:
  // nullptr when the server did not come up.
  static std::unique_ptr<FixturePlatform> start() {
    auto f = std::unique_ptr<FixturePlatform>(new FixturePlatform());
    const auto port_file = f->dir_.path() / "port";
    f->server_ = Daemon::start({"python3", KL_FIXTURE_SERVER, "--cert-dir", std::string(settings::test_cert_dir),
                                "--port-file", port_file.string()},
                               {}, {}, {}, (f->dir_.path() / "server.log").string());
    if (!f->server_) return nullptr;
    // The port file appears whole (written by rename) once the server listens.
    if (!wait_until([&] { return !read_file(port_file).empty(); }, std::chrono::seconds(30))) return nullptr;
    f->port_ = std::stoi(read_file(port_file));
    return f;
  }

  // The platform's base address with the fixture's port.
  std::string base() const { return "https://" + std::string(settings::platform_host) + ":" + std::to_string(port_); }
  int port() const { return port_; }

  // Sets the answer for POST `path`, given after `delay_ms`, or never with `hang`.
  void route(const std::string& path, int status, const nlohmann::json& body, bool hang = false,
             const nlohmann::json& headers = nlohmann::json::object(), int delay_ms = 0) const {
    nlohmann::json r = {{"method", "POST"}, {"path", path},       {"status", status},     {"body", body},
                        {"hang", hang},     {"headers", headers}, {"delay_ms", delay_ms}};
    call("POST", "/__fixture/route", r.dump());
  }

  // Every non-fixture request seen so far.
  nlohmann::json requests() const { return nlohmann::json::parse(call("GET", "/__fixture/requests", "")); }

 private:
  FixturePlatform() = default;

  std::string call(const std::string& method, const std::string& path, const std::string& body) const {
    return fixture_call(base() + path, method == "POST" ? std::optional(body) : std::nullopt,
                        std::string(settings::test_cert_dir) + "/ca.pem");
  }

  TempDir dir_;
  std::optional<Daemon> server_;
  int port_ = 0;
};

}  // namespace testing_support
