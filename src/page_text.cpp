#include "src/page_text.h"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace shell {

namespace {

// Decodes one UTF-8 scalar at `i`; invalid bytes come back as themselves with length 1.
std::uint32_t next_scalar(std::string_view s, size_t& i, bool& valid) {
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  valid = len > 0 && i + len <= s.size();
  std::uint32_t cp = len == 1 ? b : len == 2 ? b & 0x1f : len == 3 ? b & 0x0f : b & 0x07;
  for (int k = 1; valid && k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 2) valid = false;
    cp = (cp << 6) | (c & 0x3f);
  }
  if (!valid) {
    ++i;
    return b;
  }
  i += static_cast<size_t>(len);
  return cp;
}

bool printable(std::uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return false;  // C0, DEL, C1
  if (cp == 0xad || cp == 0x2028 || cp == 0x2029) return false;  // soft hyphen, line/paragraph separators
  if (cp >= 0xfff9 && cp <= 0xfffb) return false;
  if (cp == 0xfeff) return false;
  if (cp >= 0xd800 && cp <= 0xdfff) return false;
  return true;
}

}  // namespace

std::string quote_script_string(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    bool valid = true;
    std::uint32_t cp = next_scalar(text, i, valid);
    if (!valid) {
      out += "\\u{fffd}";  // never emit broken UTF-8 into a script
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (printable(cp)) {
          out.append(text.substr(start, i - start));
        } else {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
          out += buf;
        }
    }
  }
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

namespace {
// The value goes inside "..." in a <script> element: it must end neither the string nor the element.
std::string script_element_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '<': out += "\\x3c"; break;
      default: out += c;
    }
  }
  // U+2028 and U+2029 end a line in older script engines.
  for (std::string_view sep : {"\u2028", "\u2029"}) {
    for (size_t p = out.find(sep); p != std::string::npos; p = out.find(sep, p))
      out.replace(p, sep.size(), sep == "\u2028" ? "\\u2028" : "\\u2029");
  }
  return out;
}

}  // namespace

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
