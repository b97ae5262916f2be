#pragma once
// Texts that go into pages: script strings, HTML, the init scripts and the offline page.
#include <string>
#include <string_view>

namespace shell {

// A double-quoted script string literal: backslash before '"' and '\', \t \r \n \0 for those
// (\u{0} for a NUL before a digit), \u{HEX} for other control and non-printable characters.
// The text is read as UTF-8; a broken sequence stands for U+FFFD.
std::string quote_script_string(std::string_view text);

// "&" "<" ">" '"' replaced by their entities, in that order; nothing else changes.
std::string html_escape(std::string_view text);

// The main window's initialisation script: the panel address and boot language globals, then
// the page script.
std::string main_init_script(std::string_view start_address, std::string_view boot_language,
                             std::string_view page_script);
// A further window's: the panel address global and the page script.
std::string further_init_script(std::string_view start_address, std::string_view page_script);

// The offline page for a failed navigation with WebView2 error status `status`.
std::string render_offline_page(std::string_view page_template, std::string_view title, int status,
                                std::string_view start_address);

}  // namespace shell
