// The hand-off addresses: next path, percent-encoding, session address.
#include "shared-signin/src/url_helpers.h"

#include <gtest/gtest.h>

#include <random>

#include "settings/settings.h"
#include "tests/unit/node_eval.h"
#include "url/url.h"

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
      // What a browser reads as a slash or drops.
      {"https://app.kelvo.ir/\\evil.example", "/evil.example"},
      {"https:app.kelvo.ir/\\evil.example", "/evil.example"},
      {"https://app.kelvo.ir/\t/evil.example/x?q#f", "/evil.example/x?q#f"},
      {"https://app.kelvo.ir/\n/evil.example", "/evil.example"},
      {"https://app.kelvo.ir/\r\n\\\\evil.example", "/evil.example"},
      {"https://app.kelvo.ir/./\\evil.example", "/evil.example"},
      {"https://app.kelvo.ir/a b?c d", "/a%20b?c%20d"},
  };
  for (const auto& c : cases) EXPECT_EQ(signin::sanitize_next_path(c.in), c.out) << c.in;
}

// Whatever the text, the next path read against the platform's address stays on its host:
// appended to it (as the session address's next is meant) and resolved against it (as a
// redirect to it is), by this program's URL parser and by Node's.
TEST(SanitizeNextPath, NeverLeavesThePlatformHost) {
  // The entry with a zero byte passes its length, 15, because a string built from the bare literal
  // would end at that byte.
  std::vector<std::string> inputs = {
      "/\\evil.example", "\\\\evil.example", "/\t/evil.example", "/\n/evil.example", "/\r/evil.example",
      "/\t\\evil.example", "\t//evil.example", " /\\evil.example", "/%09/evil.example", "/%2F/evil.example",
      "/%5Cevil.example", "/.//evil.example", "/..//evil.example", "/%2e//evil.example", "/./\\evil.example",
      "//@evil.example", "/@evil.example", "/:@evil.example", "///\\//evil.example", "?//evil.example",
      "#//evil.example", "https://app.kelvo.ir/\\evil.example", "https:app.kelvo.ir/\\evil.example",
      "https://app.kelvo.ir/\t/evil.example", "https://app.kelvo.ir/\n/evil.example",
      "https://app.kelvo.ir\\@evil.example/", "https://evil.example//\\evil.example",
      std::string("/\0/evil.example", 15), "/\x01/evil.example", "/\x1f\\evil.example",
      "/\xe3\x80\x80/evil.example", "/\xff/evil.example",
  };
  // A fixed seed and plain % instead of a library distribution give the same inputs on every
  // platform, since the standard fixes the output of mt19937 but not that of the distributions.
  std::mt19937 random(20240610);
  // Slash and backslash are listed twice to make them more frequent, 4 draws in 19; %, 2, e and F
  // are there so that escapes such as %2F and %2e can form.
  const std::string alphabet = "//\\\\\t\n\r%.:@?# ae2Fx";
  const std::string heads[] = {"", "/", "https://app.kelvo.ir", "https:", "https://"};
  for (int n = 0; n < 4000; ++n) {
    std::string s = heads[random() % std::size(heads)];
    for (std::size_t len = random() % 16; len > 0; --len) s += alphabet[random() % alphabet.size()];
    inputs.push_back(std::move(s));
  }

  const std::string base = settings::platform_base();
  auto base_url = url::parse(base);
  ASSERT_TRUE(base_url) << base;
  std::vector<std::string> for_node;
  for (const auto& in : inputs) {
    std::string next = signin::sanitize_next_path(in);
    SCOPED_TRACE(testing::Message() << "input " << testing::PrintToString(in) << " next " << next);
    ASSERT_TRUE(next.starts_with('/'));
    // Resolved against an https address, a second slash or a backslash here would start a new host
    // instead of a path.
    EXPECT_FALSE(next.starts_with("//") || next.starts_with("/\\"));
    auto joined = url::parse(base + next);
    ASSERT_TRUE(joined) << joined.error();
    EXPECT_EQ(joined->origin(), base_url->origin());
    EXPECT_EQ(joined->username + joined->password, "");
    auto resolved = url::parse(next, &*base_url);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(resolved->origin(), base_url->origin());
    // Hex carries zero bytes, line breaks and invalid UTF-8 through command-line arguments
    // unharmed. The cap keeps that command line short, and as the handwritten inputs come first,
    // all of them are among the 600.
    if (for_node.size() < 600) for_node.push_back(node_eval::hex(next));
  }

  // Node prints every next path whose address it reads elsewhere.
  const std::string script = R"(
    const base = process.argv[1];
    const host = new URL(base).host;
    for (const h of process.argv.slice(2)) {
      const next = Buffer.from(h, 'hex').toString('utf8');
      const a = new URL(base + next), b = new URL(next, base);
      if (a.host !== host || b.host !== host || a.username !== '') console.log(JSON.stringify(next));
    })";
  // The script takes its first argument as the base and the rest as hex, so the base goes in
  // front, and only after the loop, where it would have counted towards the 600.
  for_node.insert(for_node.begin(), base);
  EXPECT_EQ(node_eval::run(script, for_node), "");
}

// Works byte by byte with upper-case hex: the two UTF-8 bytes C3 A9 of one letter become %C3%A9.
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
  // The & inside the next path turns into %26; left as it is, sv would become a parameter of the
  // session address and be lost from the path.
  EXPECT_EQ(signin::session_url("https://app.kelvo.ir", "t+/=", "/app/brightacre?standalone=1&sv=1.0.0.3"),
            "https://app.kelvo.ir/api/sso/session?ticket=t%2B%2F%3D&next=%2Fapp%2Fbrightacre%3Fstandalone%3D1%26sv%"
            "3D1.0.0.3");
  // The form without a base supplies its own, here the localhost platform, and a next path of "/"
  // is still encoded.
  EXPECT_EQ(signin::session_url("T", "/"), "https://app.kelvo.localhost/api/sso/session?ticket=T&next=%2F");
}

}  // namespace
