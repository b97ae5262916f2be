#include "shared-signin/src/vault.h"

#include <cstring>

#include "url/utf8.h"

namespace signin {
namespace {

void wipe(std::vector<unsigned char>& v) {
  if (!v.empty()) explicit_bzero(v.data(), v.size());
}
void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
}

void put_unit(std::vector<unsigned char>& out, unsigned unit) {
  out.push_back(static_cast<unsigned char>(unit & 0xFF));
  out.push_back(static_cast<unsigned char>(unit >> 8));
}

void put_utf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::optional<std::vector<unsigned char>> to_utf16le(std::string_view s) {
  if (!utf8::valid(s)) return std::nullopt;
  std::vector<unsigned char> out;
  out.reserve(s.size() * 2);
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    unsigned long cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    if (cp < 0x10000) {
      put_unit(out, static_cast<unsigned>(cp));
    } else {
      cp -= 0x10000;
      put_unit(out, static_cast<unsigned>(0xD800 + (cp >> 10)));
      put_unit(out, static_cast<unsigned>(0xDC00 + (cp & 0x3FF)));
    }
  }
  return out;
}

std::expected<std::string, std::string> from_utf16le(const std::vector<unsigned char>& b) {
  if (b.size() % 2 != 0) return std::unexpected("the stored value is not UTF-16 (odd length)");
  std::string out;
  out.reserve(b.size() / 2);
  for (std::size_t i = 0; i < b.size(); i += 2) {
    unsigned unit = b[i] | (b[i + 1] << 8);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 2 >= b.size()) {  // a high surrogate at the end
        wipe(out);
        return std::unexpected("the stored value is not valid UTF-16");
      }
      unsigned low = b[i + 2] | (b[i + 3] << 8);
      if (low < 0xDC00 || low > 0xDFFF) {
        wipe(out);
        return std::unexpected("the stored value is not valid UTF-16");
      }
      put_utf8(out, 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      wipe(out);
      return std::unexpected("the stored value is not valid UTF-16");
    } else {
      put_utf8(out, unit);
    }
  }
  return out;
}

std::expected<std::optional<SharedRecord>, std::string> read_shared_record(const SigninContext& ctx) {
  if (!ctx.vault) return std::unexpected("no vault");
  auto blob = ctx.vault->read(ctx.ids.service, ctx.ids.account);
  if (!blob) return std::unexpected(blob.error().message);
  if (!*blob) return std::optional<SharedRecord>{};
  // More than a credential holds is no record that the maker's programs wrote.
  if ((*blob)->size() > kMaxSecretBytes) {
    wipe(**blob);
    return std::optional<SharedRecord>{};
  }
  auto text = from_utf16le(**blob);
  wipe(**blob);
  if (!text) return std::unexpected(text.error());
  auto record = parse_shared_record(*text);
  wipe(*text);
  // A text that is no valid record counts as none; it stays until replaced or signed out.
  if (!record || !record->is_valid()) return std::optional<SharedRecord>{};
  return record;
}

std::expected<void, std::string> store_secret(const SigninContext& ctx, std::string_view text) {
  if (!ctx.vault) return std::unexpected("no vault");
  const std::string label = target_name(ctx.ids);
  if (label.empty() || label.size() > 32767) return std::unexpected("the target name is too long");
  auto blob = to_utf16le(text);
  if (!blob) return std::unexpected("the value is not UTF-8 text");
  if (blob->size() > kMaxSecretBytes) {
    wipe(*blob);
    return std::unexpected("the value is too long (at most " + std::to_string(kMaxSecretBytes) + " bytes)");
  }
  auto written = ctx.vault->write(ctx.ids.service, ctx.ids.account, label, *blob);
  wipe(*blob);
  if (!written) return std::unexpected(written.error().message);
  return {};
}

std::expected<void, std::string> delete_secret(const SigninContext& ctx) {
  if (!ctx.vault) return std::unexpected("no vault");
  auto removed = ctx.vault->remove(ctx.ids.service, ctx.ids.account);
  if (!removed) return std::unexpected(removed.error().message);
  return {};
}

}  // namespace signin
