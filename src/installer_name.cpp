#include "src/installer_name.h"

#include "platform/path_text.h"

namespace shell {

// A device name (CON.exe, com1.msi) would name the console or a port on Windows, not a file in
// the download folder, whatever follows its first dot.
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
  if (kept.empty() || kept.size() > 128 || platform::is_windows_device_name(kept)) return std::unexpected("bad installer name");
  std::string lower = kept;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view kind : {".exe", ".msi", ".appimage", ".deb"})
    if (lower.ends_with(kind)) return kept;
  return std::unexpected("unsupported installer kind");
}

}  // namespace shell
