// The start address, the host rule, the own-page check and the product title.
#include <gtest/gtest.h>

#include "src/own_page.h"
#include "src/product_title.h"
#include "src/start_address.h"

using namespace shell;

TEST(StartAddress, BuiltIn) {
  EXPECT_EQ(builtin_start_address(), "https://app.kelvo.ir/app/brightacre?standalone=1&sv=1.0.0.3");
  EXPECT_EQ(builtin_start_address().size(), 59u);
}

// args[0] is the program name, so the choice rests on args[1]. An accepted address comes back
// character for character, with its capitals, port and user part; anything else gives the built-in
// one, as does a missing argument. In the last row "x" is refused and the good address after it is
// not tried.
TEST(StartAddress, FirstArgument) {
  const std::string builtin = builtin_start_address();
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"shell"}, builtin},
      {{"shell", "https://app.kelvo.ir:443/app/other?x=1#f"}, "https://app.kelvo.ir:443/app/other?x=1#f"},
      {{"shell", "https://app.kelvo.ir:8443/app/other?x=1#f"}, "https://app.kelvo.ir:8443/app/other?x=1#f"},
      {{"shell", "https://APP.Kelvo.IR/app/brightacre"}, "https://APP.Kelvo.IR/app/brightacre"},
      {{"shell", "HTTPS://app.kelvo.ir/x"}, "HTTPS://app.kelvo.ir/x"},
      {{"shell", "https://user:pw@app.kelvo.ir/x"}, "https://user:pw@app.kelvo.ir/x"},
      {{"shell", "http://app.kelvo.ir/app/brightacre"}, builtin},
      {{"shell", "https://evil.example/app/brightacre"}, builtin},
      {{"shell", "https://sub.app.kelvo.ir/"}, builtin},
      {{"shell", "https://kelvo.ir/"}, builtin},
      {{"shell", "brightacre"}, builtin},
      {{"shell", "--kelvo-signout=1"}, builtin},
      {{"shell", ""}, builtin},
      {{"shell", "https://"}, builtin},
      // Only the first argument counts.
      {{"shell", "x", "https://app.kelvo.ir/y"}, builtin},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_start_address(c.args), c.expected) << c.args.back();
}

TEST(HostRule, Outcomes) {
  // The port is free (a page there gets no commands: the access rules name the default port).
  for (const char* any_port : {"https://app.kelvo.ir/a?b#c", "https://app.kelvo.ir:443/a?b#c",
                               "https://app.kelvo.ir:444/a", "https://app.kelvo.ir:8443/", "https://app.kelvo.ir:1/",
                               "https://app.kelvo.ir:80/"})
    EXPECT_TRUE(on_platform_host(any_port)) << any_port;
  // Only text that does not parse is bad_address. An address that parses but has the wrong scheme
  // or host is foreign_host, even http on the right host, or mailto, which has no host at all.
  EXPECT_EQ(on_platform_host("not a url").error(), HostRule::bad_address);
  EXPECT_EQ(on_platform_host("http://app.kelvo.ir/").error(), HostRule::foreign_host);
  EXPECT_EQ(on_platform_host("https://x.app.kelvo.ir/").error(), HostRule::foreign_host);
  EXPECT_EQ(on_platform_host("https://127.0.0.1/").error(), HostRule::foreign_host);
  EXPECT_EQ(on_platform_host("mailto:app.kelvo.ir").error(), HostRule::foreign_host);
}

// Label and address must both fit. The label is compared exactly, so "Main" and "main " fail,
// while the host ignores case and the port is free.
TEST(OwnPage, LabelSchemeAndHost) {
  struct Case {
    const char* label;
    const char* url;
    bool own;
  } cases[] = {
      {"main", "https://app.kelvo.ir/app/brightacre?standalone=1&sv=1.0.0.3", true},
      {"main", "https://app.kelvo.ir/other/path", true},
      {"main", "https://APP.KELVO.IR:8443/", true},
      {"main", "http://app.kelvo.ir/app/brightacre", false},
      {"main", "https://sub.app.kelvo.ir/", false},
      {"main", "https://kelvo.ir/", false},
      {"main", "about:blank", false},
      {"main", "", false},
      {"kelvo-game", "https://app.kelvo.ir/app/brightacre?standalone=1&sv=1.0.0.3", false},
      {"Main", "https://app.kelvo.ir/", false},
      {"main ", "https://app.kelvo.ir/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_page_address(c.label, c.url), c.own) << c.label << " " << c.url;
}

// The low ten bits of a Windows language id name the language and the bits above them the
// sublanguage: 0x0429 and 0x0829 both leave 0x29, while 0x0409 leaves 0x09 and gets the English
// title.
TEST(ProductTitle, ByLanguage) {
  EXPECT_EQ(product_title_for(0x0429), kPersianTitle);
  EXPECT_EQ(product_title_for(0x0829), kPersianTitle);  // any Persian sublanguage
  EXPECT_EQ(product_title_for(0x0409), "Brightacre Estimator");
  EXPECT_EQ(product_title_for(0x0401), "Brightacre Estimator");
  EXPECT_EQ(product_title_for(0x0419), "Brightacre Estimator");
  std::string fa = kPersianTitle;
  EXPECT_EQ(fa.size(), 69u);
  // 36 scalar values, one zero-width non-joiner, inside the last word.
  size_t scalars = 0;
  // In UTF-8 each byte after the first of a character has the form 10xxxxxx, so counting the other
  // bytes counts characters: 69 bytes less 33 such bytes give 36.
  for (unsigned char c : fa) scalars += (c & 0xc0) != 0x80;
  EXPECT_EQ(scalars, 36u);
  auto zwnj = fa.find("\u200c");
  // Has to stop the test on a miss, because npos + 1 wraps to 0 and the search below would start
  // over from the beginning.
  ASSERT_NE(zwnj, std::string::npos);
  EXPECT_EQ(fa.find("\u200c", zwnj + 1), std::string::npos);
  EXPECT_GT(zwnj, fa.rfind(' '));
  // U+200C takes three bytes in UTF-8, so this demands at least one more byte after it; together
  // with the check against the last space, that places it inside the last word.
  EXPECT_LT(zwnj + 3, fa.size());
}

TEST(ProductTitle, FromLocale) {
  setenv("LANGUAGE", "", 1);
  // LC_ALL overrides LANG and the other LC_ variables, so the result does not depend on the locale
  // of the machine running the test.
  setenv("LC_ALL", "fa_IR.UTF-8", 1);
  EXPECT_EQ(product_title(), kPersianTitle);
  setenv("LC_ALL", "en_US.UTF-8", 1);
  EXPECT_EQ(product_title(), "Brightacre Estimator");
  unsetenv("LC_ALL");
}
