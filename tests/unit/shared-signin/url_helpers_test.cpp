// The hand-off addresses: next path, percent-encoding, session address.
#include "shared-signin/src/url_helpers.h"

#include <gtest/gtest.h>

namespace {

TEST(SanitizeNextPath, MakesAnyAddressAPathOnThePlatformHost) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://app.kelvo.ir/app/brightacre?standalone=1&sv=1.0.0.3", "/app/brightacre?standalone=1&sv=1.0.0.3"},
      {"https://evil.example/x?y", "/x?y"},
      {"//evil.example/a", "/evil.example/a"},
      {"?q=1", "/?q=1"},
      {"#frag", "/#frag"},
      {"no-slash-here", "/"},
      {"https://app.kelvo.ir", "/"},
      {"   https://h//a//b   ", "/a//b"},
      {"///", "/"},
      {"", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(signin::sanitize_next_path(c.in), c.out) << c.in;
}

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"aZ09-._~", "aZ09-._~"},
      {" /?", "%20%2F%3F"},
      {"a+b/c=", "a%2Bb%2Fc%3D"},
      {"\xC3\xA9", "%C3%A9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(signin::percent_encode_unreserved(c.in), c.out) << c.in;
}

TEST(SessionUrl, EncodesTicketAndNextPath) {
  EXPECT_EQ(signin::session_url("https://app.kelvo.ir", "t+/=", "/app/brightacre?standalone=1&sv=1.0.0.3"),
            "https://app.kelvo.ir/api/sso/session?ticket=t%2B%2F%3D&next=%2Fapp%2Fbrightacre%3Fstandalone%3D1%26sv%"
            "3D1.0.0.3");
  EXPECT_EQ(signin::session_url("T", "/"), "https://app.kelvo.localhost/api/sso/session?ticket=T&next=%2F");
}

}  // namespace
