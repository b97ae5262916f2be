#include "src/dolvik/installed.h"

#include <glib.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/path_text.h"
#include "platform/private_dir.h"
#include "platform/process.h"
#include "platform/system.h"

namespace shell::dolvik {

namespace fs = std::filesystem;
using webshell::Json;

const std::string_view kScanScript =
    "[Console]::OutputEncoding=[Text.Encoding]::UTF8; $r=@(); foreach($p in "
    "'HKLM:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\*',"
    "'HKLM:\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\*',"
    "'HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\*'){ Get-ItemProperty $p "
    "-ErrorAction SilentlyContinue | Where-Object { ([string]$_.Publisher + ' ' + [string]$_.PSChildName) "
    "-match '\u06A9\u0644\u0648\u0648|kelvo' } | ForEach-Object { $r += [pscustomobject]@{key=[string]$_.PSChildName;"
    "name=[string]$_.DisplayName;version=[string]$_.DisplayVersion;location=[string]$_.InstallLocation;"
    "icon=[string]$_.DisplayIcon} } }; ConvertTo-Json -InputObject @($r) -Compress";

namespace {

constexpr std::string_view kMakerLatin = "kelvo";
constexpr std::string_view kMakerPersian = "\u06A9\u0644\u0648\u0648";  // کلوو

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The parent folder of a path as the registry writes it (either slash, an optional drive):
// none for an empty path or a root, "" for a bare file name.
std::optional<std::string> parent_folder(std::string_view p) {
  std::string_view prefix;
  if (p.size() >= 2 && p[1] == ':' && g_ascii_isalpha(p[0])) prefix = p.substr(0, 2);
  std::string_view rest = p.substr(prefix.size());
  bool rooted = !rest.empty() && is_separator(rest.front());
  while (!rest.empty() && is_separator(rest.back())) rest.remove_suffix(1);
  if (rest.empty()) return std::nullopt;
  size_t cut = rest.size();
  while (cut > 0 && !is_separator(rest[cut - 1])) --cut;
  if (cut == 0) {
    if (prefix.empty()) return std::string();
    return std::string(prefix);
  }
  std::string_view head = rest.substr(0, cut);
  while (!head.empty() && is_separator(head.back())) head.remove_suffix(1);
  if (head.empty() && rooted) return std::string(prefix) + std::string(rest.substr(0, 1));
  return std::string(prefix) + std::string(head);
}

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// Unicode lower-casing; text that is not UTF-8 falls back to ASCII.
std::string lower(std::string_view s) {
  if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) {
    gchar* down = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
    std::string out(down);
    g_free(down);
    return out;
  }
  std::string out(s);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

}  // namespace

void fix_install_location(Json& record) {
  if (!record.is_object()) return;
  auto loc = record.find("location");
  if (loc != record.end() && loc->is_string() && !loc->get_ref<const std::string&>().empty()) return;
  auto icon = record.find("icon");
  if (icon == record.end() || !icon->is_string()) return;
  std::string_view path = strip_quotes(icon->get_ref<const std::string&>());
  path = path.substr(0, path.find(','));
  auto parent = parent_folder(path);
  if (parent) record["location"] = *parent;
}

Json parse_installed_programs(std::string_view output) {
  // Invalid sequences become U+FFFD, as the reader of the Windows build does.
  gchar* valid = g_utf8_make_valid(output.data(), static_cast<gssize>(output.size()));
  std::string text(valid);
  g_free(valid);
  std::string_view rest = text;
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (rest.starts_with(kBom)) rest.remove_prefix(kBom.size());
  Json value = Json::parse(rest, nullptr, /*allow_exceptions=*/false);  // white space around is allowed
  if (value.is_array()) {
    for (auto& record : value) fix_install_location(record);
    return value;
  }
  if (value.is_object()) {
    fix_install_location(value);
    return Json::array({value});
  }
  return Json::array();
}

Json scan_installed_programs() {
  platform::ProcessOptions options;
  options.creation_flags = platform::kCreateNoWindow;
  options.out = platform::Stdio::capture;
  options.err = platform::Stdio::capture;
  auto done = platform::run_and_wait(
      "powershell", {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", std::string(kScanScript)},
      options);
  if (!done) return Json::array();
  return parse_installed_programs(done->out);
}

std::expected<fs::path, std::string> find_program_in_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(platform::os_error_text(ec.value()));
  std::vector<fs::path> kept;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = lower(it->path().filename().string());
    if (name.ends_with(".exe") && !name.starts_with("unins")) kept.push_back(it->path());
  }
  if (kept.empty()) return std::unexpected("no program in this folder");
  return *std::min_element(kept.begin(), kept.end());
}

namespace {

// The checks a path to launch must pass, made on the text as Windows would open it: the maker's
// name somewhere in it once "." and ".." are folded, and nothing that reaches another machine or a
// device. A NUL would cut the path short below us, so it is refused first.
std::optional<std::string> refusal(std::string_view path) {
  if (platform::has_nul(path)) return std::string(platform::kNulInPath);
  std::string folded = lower(platform::fold_windows_path(path));
  if (folded.find(kMakerLatin) == std::string::npos && folded.find(kMakerPersian) == std::string::npos)
    return "not a Kelvo program";
  if (platform::is_network_or_device_path(path) || platform::any_component(path, platform::is_windows_device_name))
    return "not installed";
  return std::nullopt;
}

// The file as it will be opened (every link followed), which must pass the checks too.
std::expected<fs::path, std::string> resolved(std::string_view path) {
  auto real = platform::real_path(path);
  if (!real) return std::unexpected("not installed");
  if (auto why = refusal(real->native())) return std::unexpected(*why);
  return *real;
}

}  // namespace

std::expected<void, std::string> launch(std::string_view given) {
  std::string_view path = strip_quotes(given);
  if (auto why = refusal(path)) return std::unexpected(*why);
  auto program = resolved(path);
  if (!program) return std::unexpected(program.error());
  std::error_code ec;
  if (fs::is_directory(*program, ec)) {
    auto found = find_program_in_folder(*program);
    if (!found) return std::unexpected(found.error());
    program = resolved(found->native());
    if (!program) return std::unexpected(program.error());
  }
  // What starts is the resolved file, not a name that a link could point elsewhere meanwhile.
  auto started = platform::spawn_detached("explorer.exe", {program->string()});
  if (!started) return std::unexpected(started.error());
  return {};
}

}  // namespace shell::dolvik
