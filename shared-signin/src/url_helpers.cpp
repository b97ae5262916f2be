#include "shared-signin/src/url_helpers.h"

#include "settings/settings.h"
#include "shared-signin/src/utf8_text.h"
#include "url/url.h"

namespace signin {

std::string percent_encode_unreserved(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string sanitize_next_path(std::string_view s) {
  s = trim_space(s);
  if (auto scheme_end = s.find("://"); scheme_end != std::string_view::npos) s.remove_prefix(scheme_end + 3);
  auto at = s.find_first_of("/?#");
  if (at == std::string_view::npos) return "/";
  std::string path(s.substr(at));
  if (path.front() == '?' || path.front() == '#') path.insert(0, 1, '/');
  // A browser reads "\" as "/" and drops tabs and line breaks, so "/\host" or "/<TAB>/host" would
  // name another host: take the path as a URL parser leaves it, where none of those remain.
  // Behind a fixed host the rest is path, query and fragment and cannot fail to parse.
  auto parsed = url::parse("https://x" + path);
  if (!parsed) return "/";
  path = parsed->path;
  if (parsed->query) path += "?" + *parsed->query;
  if (parsed->fragment) path += "#" + *parsed->fragment;
  // "//host/a" would leave the platform host in the browser's eyes; keep a single leading slash.
  std::size_t drop = 0;
  while (path.size() - drop >= 2 && path[drop] == '/' && path[drop + 1] == '/') ++drop;
  return path.substr(drop);
}

std::string session_url(std::string_view base, std::string_view ticket, std::string_view next_path) {
  std::string url(base);
  url += "/api/sso/session?ticket=";
  url += percent_encode_unreserved(ticket);
  url += "&next=";
  url += percent_encode_unreserved(next_path);
  return url;
}

std::string session_url(std::string_view ticket, std::string_view next_path) {
  return session_url(settings::platform_base(), ticket, next_path);
}

}  // namespace signin
