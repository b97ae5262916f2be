#include "context/patterns.h"

#include "url/url.h"

namespace context {

LabelGlob LabelGlob::compile(std::string_view pattern) {
  LabelGlob g;
  g.text_ = std::string(pattern);
  std::size_t start = 0;
  while (true) {
    std::size_t star = pattern.find('*', start);
    if (star == std::string_view::npos) {
      g.pieces_.emplace_back(pattern.substr(start));
      break;
    }
    g.pieces_.emplace_back(pattern.substr(start, star - start));
    start = star + 1;
  }
  return g;
}

bool LabelGlob::matches(std::string_view label) const {
  if (pieces_.size() == 1) return label == pieces_.front();
  const std::string& head = pieces_.front();
  const std::string& tail = pieces_.back();
  if (label.size() < head.size() + tail.size() || !label.starts_with(head) || !label.ends_with(tail))
    return false;
  // Between the anchored ends, the leftmost match of each middle piece is enough when the
  // only wildcard is `*`.
  std::string_view middle = label.substr(head.size(), label.size() - head.size() - tail.size());
  std::size_t pos = 0;
  for (std::size_t i = 1; i + 1 < pieces_.size(); ++i) {
    std::size_t found = middle.find(pieces_[i], pos);
    if (found == std::string_view::npos) return false;
    pos = found + pieces_[i].size();
  }
  return true;
}

std::expected<AddressPattern, std::string> AddressPattern::compile(std::string_view pattern) {
  auto refuse = [&](std::string_view why) {
    return std::unexpected("page-address pattern " + std::string(pattern) + ": " + std::string(why));
  };
  auto sep = pattern.find("://");
  if (sep == std::string_view::npos || sep == 0) return refuse("needs a scheme and a host");
  std::string_view scheme = pattern.substr(0, sep);
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = scheme[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!(alpha || (i > 0 && other))) return refuse("scheme is not a plain scheme name");
  }
  std::string_view host = pattern.substr(sep + 3);
  AddressPattern p;
  p.text_ = std::string(pattern);
  for (char c : scheme) p.scheme_ += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (host.starts_with("*.")) {
    p.any_subdomain_ = true;
    host.remove_prefix(2);
  }
  if (host.empty()) return refuse("names no host");
  // Only a plain host is supported: no port, user, path, query, fragment or further syntax.
  if (host.find_first_of("*:/?#@\\()[]{}+") != std::string_view::npos)
    return refuse("names more than a host");
  auto parsed = url::parse_host(host, true);
  if (!parsed) return refuse(parsed.error());
  p.host_ = *parsed;
  if (p.host_.empty()) return refuse("names no host");
  return p;
}

bool AddressPattern::matches(const url::Url& address) const {
  // The parser drops a default port, so an absent port is the only one that serializes empty.
  if (address.scheme != scheme_ || address.port || !address.host) return false;
  std::string_view host = *address.host;
  if (!any_subdomain_) return host == host_;
  return host.size() > host_.size() && host.ends_with(host_) && host[host.size() - host_.size() - 1] == '.';
}

}  // namespace context
