// Script strings, HTML escaping, the init scripts and the offline page.
#include <gtest/gtest.h>

#include "scripts/page_script.h"
#include "src/page_text.h"

using namespace shell;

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
  };
  for (const auto& c : cases) EXPECT_EQ(quote_script_string(c.in), c.out);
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
