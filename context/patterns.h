#pragma once
// Label globs and page-address patterns, compiled once when the rules are built.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace context {

// A whole-label glob: `*` matches any run of characters (the empty one too); every other
// character stands for itself, case-sensitively.
class LabelGlob {
 public:
  static LabelGlob compile(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::vector<std::string> pieces_;  // the literal runs around the stars, empty ones kept
};

// A page-address pattern of the form "scheme://host" or "scheme://*.domain", read as a
// URLPattern: it names no path, query or fragment, so it matches any of those; it names no
// port, so its port is the empty string and only an address on the scheme's default port
// matches. Anything else in the pattern is refused when it is compiled.
class AddressPattern {
 public:
  static std::expected<AddressPattern, std::string> compile(std::string_view pattern);
  bool matches(const url::Url& address) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;        // exact host, or the domain after "*."
  bool any_subdomain_ = false;
};

}  // namespace context
