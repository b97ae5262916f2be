// Script strings, HTML escaping, the init scripts and the offline page.
#include <gtest/gtest.h>

#include <vector>

#include "scripts/page_script.h"
#include "src/page_text.h"
#include "tests/unit/node_eval.h"
#include "url/utf8.h"

using namespace shell;

namespace {

// Bytes that are not UTF-8, and the NUL, in the places a script string must get them right.
const std::vector<std::string> kHostileTexts = {
    "https://a/\xE0\x80\xAF",          // overlong "/"
    "https://a/\xC0\x80x",              // overlong NUL
    "\xF4\x90\x80\x80",               // past U+10FFFF
    "\xF5\x80\x80\x80\xF6\xF7\xBF",    // lead bytes that start nothing
    "\xED\xA0\x80\xED\xBF\xBF",         // surrogates
    "\xE2\x82",                       // cut off at the end
    "\xF0\x9F\x98x\xE2\x82\xAC",        // cut off, then a good one
    "\x80\xBF\xFE\xFF",
    std::string("a\0" "1\0" "9\0x\0", 8),  // NUL before digits, a letter, the end
    "\"\\\t\r\n\x01\x7f\u2028\u2029\ufeff\u00ad</script>",
    "\U0001F600\uFFFD\u06a9",
};

// The value that each script literal gives in strict code, against the text as a browser
// decodes it. Prints the literals that differ or do not parse.
std::string literals_that_differ(const std::vector<std::string>& texts, const std::vector<std::string>& literals) {
  std::vector<std::string> args;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    args.push_back(node_eval::hex(texts[i]));
    args.push_back(literals[i]);
  }
  const std::string script = R"(
    const a = process.argv.slice(1);
    for (let i = 0; i < a.length; i += 2) {
      const want = new TextDecoder().decode(Buffer.from(a[i], 'hex'));
      let got;
      try { got = new Function('"use strict"; return ' + a[i + 1] + ';')(); } catch (e) { got = e.message; }
      if (got !== want) console.log(a[i + 1], '->', JSON.stringify(got), 'not', JSON.stringify(want));
    })";
  return node_eval::run(script, args);
}

}  // namespace

TEST(QuoteScriptString, Escapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "\"\""},
      {"fa", "\"fa\""},
      {"https://app.kelvo.ir/app/brightacre?standalone=1&sv=1.0.0.3", "\"https://app.kelvo.ir/app/brightacre?standalone=1&sv=1.0.0.3\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
      {std::string("z\0z", 3), "\"z\\0z\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"\u2028", "\"\\u{2028}\""},
      {"</script>", "\"</script>\""},
      {"\u06a9\u0644\u0648\u0648", "\"\u06a9\u0644\u0648\u0648\""},
      {"\xff", "\"\\u{fffd}\""},
      // Broken UTF-8: one U+FFFD for each longest broken start, never the raw bytes.
      {"\xE0\x80\xAF", "\"\\u{fffd}\\u{fffd}\\u{fffd}\""},
      {"\xC0\x80", "\"\\u{fffd}\\u{fffd}\""},
      {"\xF4\x90\x80\x80", "\"\\u{fffd}\\u{fffd}\\u{fffd}\\u{fffd}\""},
      {"\xF5\xF7", "\"\\u{fffd}\\u{fffd}\""},
      {"\xED\xA0\x80", "\"\\u{fffd}\\u{fffd}\\u{fffd}\""},
      {"\xF0\x9F\x98!", "\"\\u{fffd}!\""},
      {"\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
      {"\U0001F600", "\"\U0001F600\""},
      // A NUL before a digit must not read as an octal escape.
      {std::string("\0" "1", 2), "\"\\u{0}1\""},
      {std::string("\0\0", 2), "\"\\0\\0\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_script_string(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(QuoteScriptString, ValueIsTheTextInAScriptEngine) {
  std::vector<std::string> texts = kHostileTexts, literals;
  texts.push_back("https://app.kelvo.ir/app/brightacre?standalone=1&sv=1.0.0.3");
  for (const auto& t : texts) {
    literals.push_back(quote_script_string(t));
    EXPECT_TRUE(utf8::valid(literals.back())) << testing::PrintToString(literals.back());
  }
  EXPECT_EQ(literals_that_differ(texts, literals), "");
}

TEST(InitScripts, Layout) {
  EXPECT_EQ(main_init_script("https://a/b?c=1&d=2", "fa", "PAGE"),
            "window.__KL_PANEL_URL=\"https://a/b?c=1&d=2\";\nwindow.__KL_BOOT_LANG=\"fa\";\nPAGE");
  EXPECT_EQ(main_init_script("u", "", ""), "window.__KL_PANEL_URL=\"u\";\nwindow.__KL_BOOT_LANG=\"\";\n");
  EXPECT_EQ(further_init_script("u\"", "PAGE"), "window.__KL_PANEL_URL=\"u\\\"\";\nPAGE");
}

TEST(HtmlEscape, OrderAndSet) {
  EXPECT_EQ(html_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
  EXPECT_EQ(html_escape("&lt;"), "&amp;lt;");
}

TEST(OfflinePage, FillsTheTemplate) {
  std::string tmpl(scripts::offline_template());
  std::string page = render_offline_page(tmpl, "A<b>&\"{error line}", 12, "https://app.kelvo.ir/app/brightacre?standalone=1&sv=1.0.0.3");
  // Title and heading, escaped; a placeholder-looking title stays text.
  EXPECT_NE(page.find("<title>A&lt;b&gt;&amp;&quot;{error line}</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>A&lt;b&gt;&amp;&quot;{error line}</h1>"), std::string::npos);
  EXPECT_NE(page.find("<small>\u06a9\u062f\u0650 \u062e\u0637\u0627 \u00b7 error 12</small>"), std::string::npos);
  EXPECT_NE(page.find("var U=\"https://app.kelvo.ir/app/brightacre?standalone=1&sv=1.0.0.3\";"), std::string::npos);
  EXPECT_EQ(page.find("{start address}"), std::string::npos);
  EXPECT_EQ(page.find("{title}"), std::string::npos);
  // Everything else is the template byte for byte.
  std::string again = render_offline_page(tmpl, "T", 7, "S");
  std::string expected = tmpl;
  expected.replace(expected.find("{title}"), 7, "T");
  expected.replace(expected.find("{title}"), 7, "T");
  expected.replace(expected.find("{error line}"), 12, "\u06a9\u062f\u0650 \u062e\u0637\u0627 \u00b7 error 7");
  expected.replace(expected.find("{start address}"), 15, "S");
  EXPECT_EQ(again, expected);
}

TEST(OfflinePage, StartAddressCannotEscapeTheScript) {
  std::string tmpl(scripts::offline_template());
  std::string page = render_offline_page(tmpl, "T", 0, "https://x/\";alert(1);//</script><script>\\\n");
  auto at = page.find("var U=\"");
  ASSERT_NE(at, std::string::npos);
  std::string line = page.substr(at, page.find('\n', at) - at);
  EXPECT_EQ(line, "var U=\"https://x/\\\";alert(1);//\\x3c/script>\\x3cscript>\\\\\\n\";function go(){location.replace(U);}");
}

// The page's script string holds the address as the browser decodes it; nothing in it is
// changed by the HTML parser (NUL, CR) or ends the element ("<").
TEST(OfflinePage, StartAddressIsTheScriptStringsValue) {
  std::string tmpl(scripts::offline_template());
  std::vector<std::string> literals;
  for (const auto& text : kHostileTexts) {
    std::string page = render_offline_page(tmpl, "T", 0, text);
    auto at = page.find("var U=");
    ASSERT_NE(at, std::string::npos);
    std::string literal = page.substr(at + 6, page.find(";function go()", at) - at - 6);
    SCOPED_TRACE(testing::PrintToString(literal));
    EXPECT_EQ(literal.find_first_of(std::string("\0\r<", 3)), std::string::npos);
    EXPECT_TRUE(utf8::valid(literal));
    literals.push_back(literal);
  }
  EXPECT_EQ(literals_that_differ(kHostileTexts, literals), "");
}
