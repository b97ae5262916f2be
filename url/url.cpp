// The URL parser's state machine and the serializers. Works on UTF-8 bytes: every
// byte of a non-ASCII code point falls in each percent-encode set, so encoding byte by
// byte gives the same result as encoding code points.
#include <array>
#include <vector>

#include "url/url.h"
#include "url/utf8.h"

namespace url {
namespace {

using Set = std::array<bool, 128>;

// Builds a table indexed by ASCII code: the C0 controls, DEL, `extra` and whatever `base` holds.
// `extra` must be ASCII to stay inside the array. None of the sets below contains '%', so escapes
// already in the input are not encoded a second time.
constexpr Set make_set(std::string_view extra, const Set* base = nullptr) {
  Set s{};
  if (base) s = *base;
  for (int c = 0; c < 0x20; ++c) s[c] = true;
  s[0x7f] = true;
  for (char c : extra) s[static_cast<unsigned char>(c)] = true;
  return s;
}
constexpr Set c0_set = make_set("");
constexpr Set fragment_set = make_set(" \"<>`");
constexpr Set query_set = make_set(" \"#<>");
constexpr Set special_query_set = make_set("'", &query_set);
constexpr Set path_set = make_set("?^`{}", &query_set);
constexpr Set userinfo_set = make_set("/:;=@[\\]^|", &path_set);

void encode(std::string& out, char ch, const Set& set) {
  static constexpr char digits[] = "0123456789ABCDEF";
  auto c = static_cast<unsigned char>(ch);
  // The range test must come first, as the set has just 128 entries. U+00E9 arrives as two bytes
  // and leaves as %C3%A9.
  if (c >= 0x80 || set[c]) {
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 0xf];
  } else {
    out += ch;
  }
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// "file" is special but has no entry here. origin() relies on that to answer "null" for file URLs.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

bool drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool normalized_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }
// The letter must be a whole segment: "C|" and "C|/x" match, "C|x" does not.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// encode() leaves '%' alone, so a "%2e" from the input is still in the segment and has to count as
// a dot here. Otherwise "/a/%2e%2e/b" would keep a segment that means "..".
bool single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Strips leading and trailing C0 controls and spaces, drops tabs and newlines, and puts
// U+FFFD in place of bytes that are not UTF-8, as a conversion to a string of scalar
// values would.
std::string preprocess(std::string_view in) {
  // Only the ends lose their spaces; inner ones are left for the states to encode or refuse. Tabs
  // and newlines go everywhere, so "ht\ntp:" is read as "http:".
  std::size_t b = 0, e = in.size();
  while (b < e && static_cast<unsigned char>(in[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(in[e - 1]) <= 0x20) --e;
  std::string out;
  out.reserve(e - b);
  std::size_t i = b;
  while (i < e) {
    auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      if (c != '\t' && c != '\n' && c != '\r') out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A broken sequence gives one U+FFFD for its longest well-formed start.
    utf8::Scalar sc = utf8::next(in.substr(0, e), i);
    if (sc.valid) out.append(in.substr(i, sc.size));
    else out += "\xef\xbf\xbd";
    i += sc.size;
  }
  return out;
}

// Each state looks at one character. A state that merely decides where to go steps `p` back, so
// that the next state reads the same character again.
enum class State {
  scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative,
  relative_slash, special_authority_slashes, special_authority_ignore_slashes, authority, host,
  port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
};

// The URL while it is being parsed. The path is a list of segments here, so that ".." can drop
// one, or the plain string `opaque` when opaque_path is set. An absent host, query or fragment is
// not the same as an empty one, and href() writes them differently.
struct Builder {
  std::string scheme, username, password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;
  std::string opaque;
  bool opaque_path = false;
  std::optional<std::string> query, fragment;

  bool special() const { return is_special(scheme); }

  void shorten() {
    if (scheme == "file" && path.size() == 1 && normalized_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  void copy_authority(const Url& b) {
    username = b.username;
    password = b.password;
    host = b.host;
    port = b.port;
  }
  // Turns the joined path of a parsed URL back into segments: "/a/b" gives "a" and "b", "/" gives
  // one empty segment, and an empty path gives none.
  void copy_path(const Url& b) {
    path.clear();
    if (b.opaque_path) return;
    std::string_view p = b.path;
    if (p.empty()) return;
    p.remove_prefix(1);  // a list path always serializes with a leading "/"
    while (true) {
      std::size_t slash = p.find('/');
      path.emplace_back(p.substr(0, slash));
      if (slash == std::string_view::npos) break;
      p.remove_prefix(slash + 1);
    }
  }

  // Moves the strings out, hence the rvalue qualifier. Each segment gets a slash before it, so one
  // empty segment becomes "/" and an empty list becomes an empty path.
  Url finish() && {
    Url u;
    u.scheme = std::move(scheme);
    u.username = std::move(username);
    u.password = std::move(password);
    u.host = std::move(host);
    u.port = port;
    u.opaque_path = opaque_path;
    if (opaque_path) {
      u.path = std::move(opaque);
    } else {
      std::size_t n = 0;
      for (auto& s : path) n += s.size() + 1;
      u.path.reserve(n);
      for (auto& s : path) {
        u.path += '/';
        u.path += s;
      }
    }
    u.query = std::move(query);
    u.fragment = std::move(fragment);
    return u;
  }
};

}  // namespace

bool Url::special() const { return is_special(scheme); }

std::string Url::hostname() const { return host.value_or(std::string()); }
// A bare "?" gives an empty string here, though href() keeps the mark. hash() treats a bare "#"
// the same way.
std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string(); }
std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }

std::string Url::href() const {
  std::string out;
  out.reserve(scheme.size() + username.size() + password.size() + (host ? host->size() : 0) + path.size() +
              (query ? query->size() : 0) + (fragment ? fragment->size() : 0) + 16);
  out += scheme;
  out += ':';
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without "/." the empty first segment would read back as an authority.
    out += "/.";
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::string Url::origin() const {
  // The path of a blob URL can be a URL itself, whose origin is then used. Only http and https
  // pass the test, so the recursion goes no deeper than one level.
  if (scheme == "blob") {
    auto inner = parse(path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (!default_port(scheme) || !host) return "null";
  std::string out = scheme + "://" + *host;
  // parse() has dropped a default port, so a port that is present belongs in the origin.
  if (port) out.append(":").append(std::to_string(*port));
  return out;
}

// `base` may be null. The relative states use it without a test, because scheme and no_scheme lead
// there only when there is a base. The first error ends the parse and no partial URL is returned.
std::expected<Url, std::string> parse(std::string_view raw, const Url* base) {
  const std::string in = preprocess(raw);
  const std::size_t n = in.size();
  Builder u;
  State state = State::scheme_start;
  std::string buffer;
  bool at_seen = false, inside_brackets = false, password_seen = false;
  auto fail = [](const char* why) { return std::unexpected(std::string(why)); };

  // `p` may step to one before the start (the "start over" of the scheme state); the
  // loop's increment brings it back to 0.
  for (std::ptrdiff_t p = 0;; ++p) {
    // The states also run at the end of input, with `c` set to NUL. The input may hold a real NUL,
    // so `eof` is what tells the two apart.
    const bool eof = p >= static_cast<std::ptrdiff_t>(n);
    const char c = eof ? '\0' : in[static_cast<std::size_t>(p)];
    // Not to be called at the end of input, where p + 1 lies past the string and substr throws.
    // Callers test `c` first. from_here() gives an empty view there.
    auto rest = [&]() { return std::string_view(in).substr(static_cast<std::size_t>(p) + 1); };
    auto from_here = [&]() { return std::string_view(in).substr(static_cast<std::size_t>(p)); };

    switch (state) {
      case State::scheme_start:
        if (!eof && is_alpha(c)) {
          buffer += lower(c);
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme:
        if (!eof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer += lower(c);
        } else if (!eof && c == ':') {
          u.scheme = std::move(buffer);
          buffer.clear();
          if (u.scheme == "file") {
            state = State::file;
          } else if (u.special() && base && base->scheme == u.scheme) {
            // With an https base, "https:page" is a relative reference. Without one, the same
            // input names the host "page".
            state = State::special_relative_or_authority;
          } else if (u.special()) {
            state = State::special_authority_slashes;
          } else if (rest().starts_with('/')) {
            state = State::path_or_authority;
            ++p;
          } else {
            u.opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          // Input such as "dir/page" turns out to have no scheme, so the letters collected so far
          // are read again as something else.
          buffer.clear();
          state = State::no_scheme;
          p = -1;
        }
        break;

      case State::no_scheme:
        // A base with an opaque path has no segments to resolve against, so nothing but a fragment
        // can be put on it.
        if (!base || (base->opaque_path && c != '#')) return fail("missing scheme");
        if (base->opaque_path) {  // and c is '#'
          u.scheme = base->scheme;
          u.opaque_path = true;
          u.opaque = base->path;
          u.query = base->query;
          // The fragment state dereferences this optional, so it must hold a string before the
          // state changes. The same goes for the query and its state.
          u.fragment = "";
          state = State::fragment;
        } else {
          state = base->scheme != "file" ? State::relative : State::file;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && rest().starts_with('/')) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        // Has to come first: special() reads u.scheme, which is still empty if the input had no
        // scheme.
        u.scheme = base->scheme;
        if (c == '/' || (u.special() && c == '\\')) {
          state = State::relative_slash;
        } else {
          u.copy_authority(*base);
          u.copy_path(*base);
          // At the end of input this copy stands, and only the base's fragment is lost. A '?'
          // replaces the query. Other text also replaces the last segment: "c" on "/a/b" gives
          // "/a/c".
          u.query = base->query;
          if (c == '?') {
            u.query = "";
            state = State::query;
          } else if (c == '#') {
            u.fragment = "";
            state = State::fragment;
          } else if (!eof) {
            u.query.reset();
            u.shorten();
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        if (u.special() && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          // After a single slash just the authority is taken from the base. The path starts from
          // an empty list, so "/x" replaces all of it.
          u.copy_authority(*base);
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && rest().starts_with('/')) ++p;
        else --p;
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority:
        if (!eof && c == '@') {
          // An earlier '@' turns out to belong to the credentials. In "a@b@host" the first '@'
          // stores "a", the second makes the buffer "%40b", and the username ends as "a%40b".
          if (at_seen) buffer.insert(0, "%40");
          at_seen = true;
          for (char b : buffer) {
            // The first colon splits name from password. Later ones are part of the password and
            // are encoded as %3A.
            if (b == ':' && !password_seen) {
              password_seen = true;
              continue;
            }
            encode(password_seen ? u.password : u.username, b, userinfo_set);
          }
          buffer.clear();
        } else if (eof || c == '/' || c == '?' || c == '#' || (u.special() && c == '\\')) {
          if (at_seen && buffer.empty()) return fail("missing host");
          // What follows the last '@' is host and port, so go back and let the host state read it.
          // For "h:80/" the buffer has 4 bytes: p moves back 5 and the loop's increment puts it on
          // 'h'.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += c;
        }
        break;

      case State::host:
        // The colons inside an IPv6 literal do not start a port.
        if (!eof && c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("missing host");
          auto h = parse_host(buffer, u.special());
          if (!h) return std::unexpected(h.error());
          u.host = std::move(*h);
          buffer.clear();
          state = State::port;
        } else if (eof || c == '/' || c == '?' || c == '#' || (u.special() && c == '\\')) {
          --p;
          if (u.special() && buffer.empty()) return fail("missing host");
          auto h = parse_host(buffer, u.special());
          if (!h) return std::unexpected(h.error());
          u.host = std::move(*h);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += c;
        }
        break;

      case State::port:
        if (!eof && is_digit(c)) {
          buffer += c;
        } else if (eof || c == '/' || c == '?' || c == '#' || (u.special() && c == '\\')) {
          if (!buffer.empty()) {
            unsigned long v = 0;
            for (char d : buffer) {
              v = v * 10 + static_cast<unsigned long>(d - '0');
              // Tested after each digit, so a long run of digits cannot overflow `v`.
              if (v > 65535) return fail("invalid port");
            }
            auto def = default_port(u.scheme);
            if (def && *def == v) u.port.reset();
            else u.port = static_cast<std::uint16_t>(v);
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return fail("invalid port");
        }
        break;

      case State::file:
        u.scheme = "file";
        u.host = "";
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base && base->scheme == "file") {
          u.host = base->host;
          u.copy_path(*base);
          u.query = base->query;
          if (c == '?') {
            u.query = "";
            state = State::query;
          } else if (c == '#') {
            u.fragment = "";
            state = State::fragment;
          } else if (!eof) {
            u.query.reset();
            // "C|/x" names a drive of its own, so nothing of the base's path is kept. Other text
            // replaces the last segment, as in the relative state.
            if (!starts_with_drive_letter(from_here())) u.shorten();
            else u.path.clear();
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base && base->scheme == "file") {
            u.host = base->host;
            if (!starts_with_drive_letter(eof ? std::string_view() : from_here()) && !base->opaque_path &&
                base->path.size() >= 3 && normalized_drive_letter(std::string_view(base->path).substr(1, 2)) &&
                (base->path.size() == 3 || base->path[3] == '/'))
              u.path.push_back(base->path.substr(1, 2));
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          // The buffer is not cleared in this case: the path state goes on with it, and "C:"
          // becomes the first segment.
          if (drive_letter(buffer)) {
            // A drive letter where a host would be: it starts the path instead.
            state = State::path;
          } else if (buffer.empty()) {
            u.host = "";
            state = State::path_start;
          } else {
            auto h = parse_host(buffer, true);
            if (!h) return std::unexpected(h.error());
            if (*h == "localhost") h->clear();
            u.host = std::move(*h);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += c;
        }
        break;

      case State::path_start:
        if (u.special()) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (!eof && c == '?') {
          u.query = "";
          state = State::query;
        } else if (!eof && c == '#') {
          u.fragment = "";
          state = State::fragment;
        } else if (!eof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        if (eof || c == '/' || (u.special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = !eof && (c == '/' || (u.special() && c == '\\'));
          if (double_dot(buffer)) {
            u.shorten();
            // A final ".." still leaves a trailing slash: "/a/b/.." drops "b", adds an empty
            // segment and gives "/a/". A final "." adds one as well.
            if (!slash) u.path.emplace_back();
          } else if (single_dot(buffer)) {
            if (!slash) u.path.emplace_back();
          } else {
            // '|' is not in path_set, so it is still unencoded here. Storing "C:" is what lets
            // shorten() and later uses as a base recognize the drive.
            if (u.scheme == "file" && u.path.empty() && drive_letter(buffer)) buffer[1] = ':';
            u.path.push_back(std::move(buffer));
          }
          // The content may have been moved away above, and clear() makes the string surely empty
          // for the next segment.
          buffer.clear();
          if (!eof && c == '?') {
            u.query = "";
            state = State::query;
          } else if (!eof && c == '#') {
            u.fragment = "";
            state = State::fragment;
          }
        } else {
          encode(buffer, c, path_set);
        }
        break;

      case State::opaque_path:
        if (!eof && c == '?') {
          u.query = "";
          state = State::query;
        } else if (!eof && c == '#') {
          u.fragment = "";
          state = State::fragment;
        } else if (!eof && c == ' ' && (rest().starts_with('?') || rest().starts_with('#'))) {
          // Encoded, so that the path does not end in a space once the query or fragment is gone.
          u.opaque += "%20";
        } else if (!eof) {
          // c0_set does not contain the space, so inner spaces stay as written.
          encode(u.opaque, c, c0_set);
        }
        break;

      case State::query:
        if (eof || c == '#') {
          // An apostrophe becomes %27 in an http query but stays as it is in one of a non-special
          // scheme.
          const Set& set = u.special() ? special_query_set : query_set;
          for (char b : buffer) encode(*u.query, b, set);
          buffer.clear();
          if (!eof) {
            u.fragment = "";
            state = State::fragment;
          }
        } else {
          buffer += c;
        }
        break;

      case State::fragment:
        if (!eof) encode(*u.fragment, c, fragment_set);
        break;
    }
    // A state may have stepped back at the end of input so that the next one sees the end too. `p`
    // is therefore tested again, and the loop stops only when a state has left it there.
    if (eof && p >= static_cast<std::ptrdiff_t>(n)) break;
  }
  return std::move(u).finish();
}

}  // namespace url
