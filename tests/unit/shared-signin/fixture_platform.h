#pragma once
// The fixture platform server of the e2e harness, started for one test on loopback.
#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include "settings/settings.h"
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

  // Sets the answer for POST `path`.
  void route(const std::string& path, int status, const nlohmann::json& body, bool hang = false) const {
    nlohmann::json r = {{"method", "POST"}, {"path", path}, {"status", status}, {"body", body}, {"hang", hang}};
    call("POST", "/__fixture/route", r.dump());
  }

  // Every non-fixture request seen so far.
  nlohmann::json requests() const { return nlohmann::json::parse(call("GET", "/__fixture/requests", "")); }

 private:
  FixturePlatform() = default;

  static std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
  }

  std::string call(const std::string& method, const std::string& path, const std::string& body) const {
    CURL* h = curl_easy_init();
    std::string out;
    std::string url = base() + path;
    std::string ca = std::string(settings::test_cert_dir) + "/ca.pem";
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
    if (method == "POST") {
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    }
    CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) throw std::runtime_error(std::string("fixture call failed: ") + curl_easy_strerror(rc));
    return out;
  }

  TempDir dir_;
  std::optional<Daemon> server_;
  int port_ = 0;
};

}  // namespace testing_support
