// Checks the parser against the reference table printed by make_cases.mjs from Node's URL.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "url/url.h"

namespace {

nlohmann::json load_cases() {
  std::ifstream in(URL_CASES_JSON);
  EXPECT_TRUE(in) << "cannot open " << URL_CASES_JSON;
  return nlohmann::json::parse(in);
}

std::string port_of(const url::Url& u) { return u.port ? std::to_string(*u.port) : std::string(); }
std::string host_of(const url::Url& u) { return u.hostname() + (u.port ? ":" + port_of(u) : std::string()); }

// Parses a case the way `new URL(input, base)` does: a base that fails fails the whole.
std::expected<url::Url, std::string> parse_case(const nlohmann::json& c) {
  if (!c.contains("base")) return url::parse(c["input"].get<std::string>());
  auto base = url::parse(c["base"].get<std::string>());
  if (!base) return base;
  return url::parse(c["input"].get<std::string>(), &*base);
}

TEST(UrlReference, EveryFieldMatchesNode) {
  const auto cases = load_cases();
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    auto u = parse_case(c);
    if (c.value("failure", false)) {
      EXPECT_FALSE(u) << c.dump() << " parsed as " << u->href();
      continue;
    }
    if (!u) {
      ADD_FAILURE() << c.dump() << " failed: " << u.error();
      continue;
    }
    nlohmann::json got = c;
    got["href"] = u->href();
    got["origin"] = u->origin();
    got["protocol"] = u->scheme + ":";
    got["host"] = host_of(*u);
    got["hostname"] = u->hostname();
    got["port"] = port_of(*u);
    got["pathname"] = u->path;
    got["search"] = u->search();
    got["hash"] = u->hash();
    EXPECT_EQ(got.dump(), c.dump());
  }
}

// A serialized URL must read back as itself, or addresses drift each time they are passed on.
TEST(UrlReference, HrefReparsesToItself) {
  for (const auto& c : load_cases()) {
    if (c.value("failure", false)) continue;
    SCOPED_TRACE(c.dump());
    auto again = url::parse(c["href"].get<std::string>());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->href(), c["href"]);
  }
}

}  // namespace
