#include "src/page_text.h"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "url/utf8.h"

namespace shell {

namespace {

bool printable(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return false;  // C0, DEL, C1
  if (cp == 0xad || cp == 0x2028 || cp == 0x2029) return false;  // soft hyphen, line/paragraph separators
  if (cp >= 0xfff9 && cp <= 0xfffb) return false;
  if (cp == 0xfeff) return false;
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The characters of a double-quoted script string whose value is `text` read as UTF-8; broken
// sequences become U+FFFD, as a browser reads them. Inside a <script> element "<" is escaped
// too, so that the text cannot end the element.
void append_script_chars(std::string& out, std::string_view text, bool in_script_element) {
  for (std::size_t i = 0; i < text.size();) {
    utf8::Scalar sc = utf8::next(text, i);
    std::string_view bytes = text.substr(i, sc.size);
    i += sc.size;
    switch (sc.value) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      // "\0" before a digit would be a legacy octal escape (and an error in strict code).
      case 0: out += i < text.size() && is_digit(text[i]) ? "\\u{0}" : "\\0"; break;
      case '<':
        out += in_script_element ? "\\x3c" : "<";
        break;
      default:
        if (sc.valid && printable(sc.value)) {
          out += bytes;
        } else {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(sc.value));
          out += buf;
        }
    }
  }
}

// The value goes inside "..." in a <script> element.
std::string script_element_string(std::string_view text) {
  std::string out;
  append_script_chars(out, text, true);
  return out;
}

}  // namespace

std::string quote_script_string(std::string_view text) {
  std::string out = "\"";
  append_script_chars(out, text, false);
  out += '"';
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string main_init_script(std::string_view start_address, std::string_view boot_language,
                             std::string_view page_script) {
  std::string s = "window.__KL_PANEL_URL=";
  s += quote_script_string(start_address);
  s += ";\nwindow.__KL_BOOT_LANG=";
  s += quote_script_string(boot_language);
  s += ";\n";
  s += page_script;
  return s;
}

std::string further_init_script(std::string_view start_address, std::string_view page_script) {
  std::string s = "window.__KL_PANEL_URL=";
  s += quote_script_string(start_address);
  s += ";\n";
  s += page_script;
  return s;
}

std::string render_offline_page(std::string_view page_template, std::string_view title, int status,
                                std::string_view start_address) {
  std::string error_line = "\u06a9\u062f\u0650 \u062e\u0637\u0627 \u00b7 error " + std::to_string(status);
  const std::pair<std::string_view, std::string> fills[] = {
      {"{title}", html_escape(title)},
      {"{error line}", html_escape(error_line)},
      {"{start address}", script_element_string(start_address)},
  };
  // One pass over the template, so that filled-in text is never read as a placeholder.
  std::string page;
  for (size_t i = 0; i < page_template.size();) {
    bool filled = false;
    for (const auto& [mark, value] : fills) {
      if (page_template.substr(i, mark.size()) == mark) {
        page += value;
        i += mark.size();
        filled = true;
        break;
      }
    }
    if (!filled) page += page_template[i++];
  }
  return page;
}

}  // namespace shell
