#include "src/own_page.h"

#include "src/start_address.h"
#include "url/url.h"

namespace shell {

bool is_own_page_address(std::string_view label, std::string_view current_url) {
  auto start = url::parse(builtin_start_address());
  auto here = url::parse(current_url);
  if (!here || !start) return false;
  if (here->scheme != "https") return false;
  if (here->host != start->host) return false;
  return label == "main";
}

bool is_own_page(webshell::WindowHandle& window) {
  auto current = window.url();
  if (!current) return false;
  return is_own_page_address(window.webview_label(), *current);
}

}  // namespace shell
