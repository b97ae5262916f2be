#include "src/remote/companion.h"

#include <glib.h>

#include <cstdlib>
#include <system_error>

#include "platform/process.h"
#include "platform/system.h"

namespace shell::remote {

namespace fs = std::filesystem;
using webshell::Json;

namespace {

constexpr std::string_view kNotRemoteDesktop = "not the remote-desktop app";
constexpr std::string_view kNotInstalled = "engine not installed";

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  // An empty value would make the candidates relative to our working folder.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

platform::ProcessOptions hidden(bool capture) {
  platform::ProcessOptions options;
  options.creation_flags = platform::kCreateNoWindow;
  if (capture) {
    options.out = platform::Stdio::capture;
    options.err = platform::Stdio::capture;
  }
  return options;
}

// Runs the companion with one switch and gives its standard output, trimmed.
std::expected<std::string, std::string> run_companion(const fs::path& exe, const char* flag) {
  auto done = platform::run_and_wait(exe.string(), {flag}, hidden(true));
  if (!done) return std::unexpected(done.error());
  gchar* valid = g_utf8_make_valid(done->out.data(), static_cast<gssize>(done->out.size()));
  std::string out(valid);
  g_free(valid);
  return std::string(trim(out));
}

std::expected<void, std::string> run_powershell(const std::string& script) {
  auto done = platform::run_and_wait("powershell", {"-NoProfile", "-NonInteractive", "-Command", script}, hidden(false));
  if (!done) return std::unexpected(done.error());
  return {};  // its exit code tells nothing the page could use
}

}  // namespace

bool is_remote_desktop_app(std::string_view start_address) {
  return start_address.find("/app/remote-desktop") != std::string_view::npos;
}

Places places_of_this_process() {
  Places p;
  if (auto exe = platform::current_exe()) p.exe_dir = exe->parent_path();
  p.program_files = env_value("ProgramFiles");
  p.program_w6432 = env_value("ProgramW6432");
  return p;
}

std::optional<fs::path> find_remote_desktop_exe(const Places& places) {
  std::vector<fs::path> candidates;
  if (places.exe_dir) candidates.push_back(*places.exe_dir / "engine" / "kelvoremotedesktop.exe");
  for (const auto& base : {places.program_files, places.program_w6432}) {
    if (!base) continue;
    candidates.push_back(fs::path(*base) / "KelvoRemoteDesktop" / "KelvoRemoteDesktop.exe");
    candidates.push_back(fs::path(*base) / "KelvoRemoteDesktop" / "kelvoremotedesktop.exe");
  }
  for (const auto& c : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(c, ec)) return c;
  }
  return std::nullopt;
}

std::string powershell_quoted(std::string_view text) {
  static constexpr std::string_view kQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
  std::string out = "'";
  for (size_t i = 0; i < text.size();) {
    bool quote = false;
    for (auto q : kQuotes) {
      if (text.substr(i).starts_with(q)) {
        out.append(q).append(q);
        i += q.size();
        quote = true;
        break;
      }
    }
    if (!quote) out += text[i++];
  }
  return out + "'";
}

std::string powershell_literal_path(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '[' || c == ']' || c == '*' || c == '?' || c == '`') out += '`';
    out += c;
  }
  return out;
}

std::string windows_quoted(std::string_view arg) {
  // Backslashes are literal unless they stand before a double quote; there they are doubled,
  // and the quote itself is escaped.
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

bool valid_password(std::string_view password) {
  if (password.size() > 128) return false;
  size_t chars = 0;
  for (unsigned char c : password) {
    if (c == '"' || c == '\'') return false;
    if ((c & 0xC0) != 0x80) ++chars;
  }
  return chars >= 8;
}

Json parse_info(std::string_view output) {
  std::string_view line = "{}";
  while (!output.empty()) {
    size_t end = output.find('\n');
    std::string_view current = output.substr(0, end);
    if (current.ends_with('\r')) current.remove_suffix(1);
    std::string_view lead = current;
    while (!lead.empty() && is_space(lead.front())) lead.remove_prefix(1);
    if (lead.starts_with('{')) {
      line = current;
      break;
    }
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  Json info = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!info.is_object()) info = Json::object();
  info["installed"] = true;
  auto service = info.find("service");
  if (service == info.end() || !service->is_boolean() || !service->get<bool>()) info["id"] = nullptr;
  return info;
}

std::string start_service_script(const fs::path& exe) {
  return "Start-Process -FilePath " + powershell_quoted(powershell_literal_path(exe.string())) +
         " -ArgumentList '--install-service' -Verb RunAs -WindowStyle Hidden";
}

std::string set_password_script(const fs::path& exe, std::string_view password) {
  return "Start-Process -FilePath " + powershell_quoted(powershell_literal_path(exe.string())) +
         " -ArgumentList '--password'," +
         powershell_quoted(windows_quoted(password)) + " -Verb RunAs -WindowStyle Hidden -Wait";
}

std::expected<Json, std::string> info(std::string_view start_address, const Places& places) {
  if (!is_remote_desktop_app(start_address)) return std::unexpected(std::string(kNotRemoteDesktop));
  auto exe = find_remote_desktop_exe(places);
  if (!exe) return Json{{"installed", false}};
  auto out = run_companion(*exe, "--kelvo-info");
  if (!out) return std::unexpected(out.error());
  return parse_info(*out);
}

std::expected<void, std::string> start_service(std::string_view start_address, const Places& places) {
  if (!is_remote_desktop_app(start_address)) return std::unexpected(std::string(kNotRemoteDesktop));
  auto exe = find_remote_desktop_exe(places);
  if (!exe) return std::unexpected(std::string(kNotInstalled));
  return run_powershell(start_service_script(*exe));
}

std::expected<void, std::string> set_password(std::string_view start_address, const Places& places,
                                              std::string_view password) {
  if (!is_remote_desktop_app(start_address)) return std::unexpected(std::string(kNotRemoteDesktop));
  if (!valid_password(password)) return std::unexpected("bad password");
  auto exe = find_remote_desktop_exe(places);
  if (!exe) return std::unexpected(std::string(kNotInstalled));
  return run_powershell(set_password_script(*exe, password));
}

std::expected<void, std::string> new_password(std::string_view start_address, const Places& places) {
  if (!is_remote_desktop_app(start_address)) return std::unexpected(std::string(kNotRemoteDesktop));
  auto exe = find_remote_desktop_exe(places);
  if (!exe) return std::unexpected(std::string(kNotInstalled));
  auto out = run_companion(*exe, "--kelvo-new-password");
  if (!out) return std::unexpected(out.error());
  return {};
}

}  // namespace shell::remote
