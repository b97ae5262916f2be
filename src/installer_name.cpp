#include "src/installer_name.h"

namespace shell {

namespace {

// Windows takes these as devices whatever follows the first dot: "CON.exe" or "com1.msi" name
// the console or a port, not a file in the download folder.
bool is_device_name(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' &&
         stem[3] <= '9';
}

}  // namespace

std::expected<std::string, std::string> sanitize_installer_name(std::string_view filename) {
  auto cut = filename.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? filename : filename.substr(cut + 1);
  std::string kept;
  for (char c : last) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    if (ok) kept += c;
  }
  size_t begin = kept.find_first_not_of('.');
  if (begin == std::string::npos) kept.clear();
  else kept = kept.substr(begin, kept.find_last_not_of('.') - begin + 1);
  if (kept.empty() || kept.size() > 128 || is_device_name(kept)) return std::unexpected("bad installer name");
  std::string lower = kept;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view kind : {".exe", ".msi", ".appimage", ".deb"})
    if (lower.ends_with(kind)) return kept;
  return std::unexpected("unsupported installer kind");
}

}  // namespace shell
