#include "shared-signin/src/record.h"

#include <limits>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared-signin/src/signin_dir.h"

namespace signin {
namespace {

bool is_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// One top-level value of the record as the strict reader saw it; `other` covers null, booleans,
// floats and nested values, none of which any field takes.
struct Scalar {
  enum class Kind { other, signed_int, unsigned_int, text } kind = Kind::other;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  std::string s;
};

Scalar other() { return {}; }

// Collects the top level of the document; nested values are only acceptable inside skipped members.
class RecordSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  enum class Form { none, object, array };
  Form form = Form::none;
  bool bad = false;
  std::vector<Scalar> elements;                         // array form
  std::vector<std::pair<std::string, Scalar>> members;  // object form, in order

  bool null() override { return put(other()); }
  bool boolean(bool) override { return put(other()); }
  bool number_integer(number_integer_t n) override {
    return put(Scalar{Scalar::Kind::signed_int, static_cast<std::int64_t>(n), 0, {}});
  }
  bool number_unsigned(number_unsigned_t n) override {
    return put(Scalar{Scalar::Kind::unsigned_int, 0, static_cast<std::uint64_t>(n), {}});
  }
  bool number_float(number_float_t, const string_t&) override { return put(other()); }
  bool string(string_t& s) override { return put(Scalar{Scalar::Kind::text, 0, 0, s}); }
  bool binary(binary_t&) override { return put(other()); }

  bool start_object(std::size_t) override { return open(Form::object); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Form::array); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (depth_ != 1) return true;  // keys of skipped nested objects
    if (!names_.insert(k).second) return fail();  // a member named twice
    members.emplace_back(k, other());
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return fail();
  }

 private:
  int depth_ = 0;
  std::set<std::string> names_;

  bool fail() {
    bad = true;
    return false;
  }

  bool put(Scalar value) {
    if (depth_ == 0) return fail();  // a bare scalar is no record
    if (depth_ == 1) {
      if (form == Form::array)
        elements.push_back(std::move(value));
      else
        members.back().second = std::move(value);
    }
    return true;
  }

  bool open(Form f) {
    if (depth_ == 0) form = f;
    if (depth_ == 1) {
      if (form == Form::array) return fail();  // array elements are all scalars
      members.back().second = other();  // skipped, or unreadable as a field
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }
};

std::optional<std::uint8_t> as_version(const Scalar& s) {
  if (s.kind == Scalar::Kind::signed_int && s.i >= 0 && s.i <= 255) return static_cast<std::uint8_t>(s.i);
  if (s.kind == Scalar::Kind::unsigned_int && s.u <= 255) return static_cast<std::uint8_t>(s.u);
  return std::nullopt;
}

std::optional<std::int64_t> as_i64(const Scalar& s) {
  if (s.kind == Scalar::Kind::signed_int) return s.i;
  if (s.kind == Scalar::Kind::unsigned_int &&
      s.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(s.u);
  return std::nullopt;
}

const std::string* as_text(const Scalar& s) { return s.kind == Scalar::Kind::text ? &s.s : nullptr; }

}  // namespace

bool is_valid_user_id(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (unsigned char c : s)
    if (!is_alnum(c) && c != '_' && c != '-') return false;
  return true;
}

bool is_valid_refresh_token(std::string_view s) {
  if (s.size() < 16 || s.size() > 4096) return false;
  for (unsigned char c : s) {
    if (is_alnum(c)) continue;
    switch (c) {
      case '+': case '-': case '.': case '/': case '=': case '_': case '~': continue;
      default: return false;
    }
  }
  return true;
}

std::optional<SharedRecord> SharedRecord::create(std::string_view user_id, std::string_view refresh_token) {
  if (!is_valid_user_id(user_id) || !is_valid_refresh_token(refresh_token)) return std::nullopt;
  SharedRecord r;
  r.v = 1;
  r.user_id = std::string(user_id);
  r.refresh_token = std::string(refresh_token);
  r.updated_at = now_ms();
  return r;
}

bool SharedRecord::is_valid() const {
  return v == 1 && is_valid_user_id(user_id) && is_valid_refresh_token(refresh_token);
}

std::string SharedRecord::to_json() const {
  // Validated fields never need escaping, but a record built by hand might: keep the text JSON.
  auto quoted = [](const std::string& s) { return nlohmann::json(s).dump(); };
  return "{\"v\":" + std::to_string(v) + ",\"user_id\":" + quoted(user_id) +
         ",\"refresh_token\":" + quoted(refresh_token) + ",\"updated_at\":" + std::to_string(updated_at) + "}";
}

std::optional<SharedRecord> parse_shared_record(std::string_view text) {
  // The JSON library skips a leading byte-order mark and takes a NUL for the end of the text;
  // neither is JSON white space, and a NUL stands nowhere in JSON text, so no record.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return std::nullopt;
  RecordSax sax;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true);
  } catch (...) {
    return std::nullopt;
  }
  if (!ok || sax.bad) return std::nullopt;

  SharedRecord r;
  if (sax.form == RecordSax::Form::array) {
    const auto& e = sax.elements;
    if (e.size() < 3 || e.size() > 4) return std::nullopt;
    auto v = as_version(e[0]);
    auto* user = as_text(e[1]);
    auto* token = as_text(e[2]);
    if (!v || !user || !token) return std::nullopt;
    r.v = *v;
    r.user_id = *user;
    r.refresh_token = *token;
    if (e.size() == 4) {
      auto at = as_i64(e[3]);
      if (!at) return std::nullopt;
      r.updated_at = *at;
    }
    return r;
  }
  if (sax.form != RecordSax::Form::object) return std::nullopt;

  bool have_v = false, have_user = false, have_token = false;
  for (const auto& [name, value] : sax.members) {
    if (name == "v") {
      auto v = as_version(value);
      if (!v) return std::nullopt;
      r.v = *v;
      have_v = true;
    } else if (name == "user_id") {
      auto* s = as_text(value);
      if (!s) return std::nullopt;
      r.user_id = *s;
      have_user = true;
    } else if (name == "refresh_token") {
      auto* s = as_text(value);
      if (!s) return std::nullopt;
      r.refresh_token = *s;
      have_token = true;
    } else if (name == "updated_at") {
      auto at = as_i64(value);
      if (!at) return std::nullopt;
      r.updated_at = *at;
    }
  }
  if (!have_v || !have_user || !have_token) return std::nullopt;
  return r;
}

}  // namespace signin
