// What the reference table cannot show: the failure reasons, the parsed fields, bytes
// that are not UTF-8, and the places where Node's URL strays from the standard.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "url/url.h"

namespace {

TEST(UrlParse, FailsWithAShortReason) {
  struct Case {
    const char* input;
    const char* reason;
  };
  const Case cases[] = {
      {"", "missing scheme"},
      {"app.kelvo.ir/app", "missing scheme"},
      {"https://", "missing host"},
      {"https://user@/", "missing host"},
      {"https://app.kelvo.ir:65536/", "invalid port"},
      {"https://app.kelvo.ir:44x/", "invalid port"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://4294967296/", "invalid IPv4 address"},
      {"http://1.2.3.09/", "invalid IPv4 address"},
      {"http://exa mple/", "forbidden host code point"},
      {"foo://exa^mple/", "forbidden host code point"},
      {"http://xn--zz.com/", "invalid domain"},
  };
  for (const auto& c : cases) {
    auto u = url::parse(c.input);
    ASSERT_FALSE(u) << c.input << " parsed as " << u->href();
    EXPECT_EQ(u.error(), c.reason) << c.input;
  }
}

TEST(UrlParse, KeepsCredentialsPortAndEmptyQueryApart) {
  auto u = url::parse("https://us er:pa:ss@App.Kelvo.IR:8443/p?#");
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->username, "us%20er");
  EXPECT_EQ(u->password, "pa%3Ass");
  EXPECT_EQ(u->host, "app.kelvo.ir");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->query, "");  // present but empty: still "?" in the serialization
  EXPECT_EQ(u->fragment, "");
  EXPECT_EQ(u->search(), "");
  EXPECT_EQ(u->href(), "https://us%20er:pa%3Ass@app.kelvo.ir:8443/p?#");

  auto d = url::parse("https://app.kelvo.ir:443/p");
  ASSERT_TRUE(d) << d.error();
  EXPECT_FALSE(d->port);  // the scheme's default port is not kept
  EXPECT_FALSE(d->query);
}

TEST(UrlParse, ReplacesBytesThatAreNotUtf8) {
  // Outside the host a stray byte becomes U+FFFD, percent-encoded like any other.
  // A cut-off sequence gives one U+FFFD, an encoded surrogate one for each byte.
  auto u = url::parse("https://h/a\xff" "b/\xf0\x9f\x98" "c?\xed\xa0\x80#\xe2\x82");
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->href(), "https://h/a%EF%BF%BDb/%EF%BF%BDc?%EF%BF%BD%EF%BF%BD%EF%BF%BD#%EF%BF%BD");
  // In a host it can never make a domain.
  EXPECT_FALSE(url::parse("https://\xc3.ir/"));
  EXPECT_FALSE(url::parse("https://%c3.ir/"));
}

// Node 20's URL, the source of the reference table, strays from the standard here; these
// are the standard's answers.
TEST(UrlParse, FollowsTheStandardWhereNodeStrays) {
  struct Case {
    const char* input;
    const char* base;
    const char* href;  // nullptr: failure
  };
  const Case cases[] = {
      // A final ".." leaves an empty segment (Node prints "foo:").
      {"foo:/a/../..", nullptr, "foo:/"},
      {"..", "foo:/a", "foo:/"},
      // Dot segments after a segment holding "@" or "|" still go (Node keeps them).
      {"https://h/a/.@/b/../c", nullptr, "https://h/a/.@/c"},
      {"file:///x/.|./.", nullptr, "file:///x/.|./"},
      // Only a bare fragment resolves against an opaque path (Node gives "mailto:x/y#f").
      {"y#f", "mailto:x", nullptr},
      {"#f", "mailto:x", "mailto:x#f"},
      // A label with right-to-left or Arabic-Indic digits must keep the bidi rule (Node lets these by).
      {"https://\u0661\u0662.com/", nullptr, nullptr},
      {"https://a\u0661.com/", nullptr, nullptr},
      {"https://1\u05d0.com/", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::expected<url::Url, std::string> base;
    if (c.base) {
      base = url::parse(c.base);
      ASSERT_TRUE(base) << c.base;
    }
    auto u = url::parse(c.input, c.base ? &*base : nullptr);
    if (!c.href) {
      EXPECT_FALSE(u) << c.input << " parsed as " << u->href();
    } else {
      ASSERT_TRUE(u) << c.input << ": " << u.error();
      EXPECT_EQ(u->href(), c.href) << c.input;
    }
  }
}

// The URL standard runs IDNA without the hyphen rules, without the DNS length limits and
// without the STD3 rules for ASCII, and takes every code point that UTS 46 holds valid (symbols
// too); IDNA2008 alone refuses each of these.
TEST(UrlParse, DomainsTakeWhatTheUrlProfileOfIdnaTakes) {
  const std::string label70(70, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {"https://\u2603.net/", "https://xn--n3h.net/"},
      {"https://\U0001F4A9.la/", "https://xn--ls8h.la/"},
      {"https://xn--ls8h.la/", "https://xn--ls8h.la/"},
      {"https://\u00fc-.com/", "https://xn----dha.com/"},
      {"https://-\u00fc.com/", "https://xn----eha.com/"},
      {"https://ab--\u00fc.com/", "https://xn--ab---3ra.com/"},
      {"https://\u00fc" + label70 + ".com/", "https://xn--" + label70 + "-tgh.com/"},
      {"https://\u00fc,.com/", "https://xn--,-dha.com/"},
      {"https://\uff58(-.com/", "https://x(-.com/"},
      {"https://a\u2044b.com/", "https://xn--ab-c6t.com/"},
      {"https://\u00bd.com/", "https://xn--12-c6t.com/"},
  };
  for (const auto& [input, href] : cases) {
    auto u = url::parse(input);
    if (!u) {
      ADD_FAILURE() << input << ": " << u.error();
      continue;
    }
    EXPECT_EQ(u->href(), href) << input;
  }
}

}  // namespace
