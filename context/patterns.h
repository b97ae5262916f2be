#pragma once
// Label globs and page-address patterns, compiled once when the rules are built.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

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

// A page-address pattern of the form "scheme://host" or "scheme://*.domain". It names no
// port, user, path, query or fragment, so it matches any of those; anything else in the
// pattern is refused when it is compiled.
class AddressPattern {
 public:
  static std::expected<AddressPattern, std::string> compile(std::string_view pattern);
  // `scheme` and `host` as the URL parser gives them (lower case, serialized host).
  bool matches(std::string_view scheme, std::string_view host) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;        // exact host, or the domain after "*."
  bool any_subdomain_ = false;
};

}  // namespace context
