#pragma once
// The files of the page-driven downloads. They lie in a folder of this user's alone under the
// user's temporary folder, which TMPDIR may put where other accounts write too; each step reaches
// them through the folder's descriptor without following links, and a file is known by its
// identity, not only its name.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/private_dir.h"

namespace shell {

// A file's identity: the same device and inode are the same file, whatever its name.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};
inline FileId id_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// Opens `folder` (a folder directly under the temporary folder) as a private folder. The
// temporary folder is made when missing and taken without links, and no folder on its way may
// be one that another account can rename or replace: the full paths handed to the page and to
// installers then keep naming the files that were checked. Errors name the folder and why.
std::expected<platform::PrivateDir, std::string> open_download_folder(const std::filesystem::path& folder);

// Puts a fresh empty file at `name`: made under a passing name and renamed into place, so that
// a file of the same name that an installer still runs keeps its bytes. Gives its identity.
std::expected<FileId, std::string> make_fresh_file(const platform::PrivateDir& dir, std::string_view name);

// A finished download opened for reading: the file that was checked is the file that is used.
struct HeldDownload {
  platform::PrivateDir dir;
  std::string name;
  std::filesystem::path path;  // the full path, as the page and the installers get it
  platform::UniqueFd file;
  std::uint64_t length = 0;
  FileId id;
};

// Opens the download at `path` when it is still the regular file of this user's with identity
// `id`; else "incomplete download" (or the folder's error when the folder is refused).
std::expected<HeldDownload, std::string> hold_download(const std::filesystem::path& path, FileId id);

// Whether `name` in the folder is still the file `id` (a later download of that name may have
// taken it while an install waited to start).
bool still_names(const platform::PrivateDir& dir, std::string_view name, FileId id);

// Removes `name` from the folder only while it is the file `id`: a fresh download of the same
// name made meanwhile stays.
void remove_if_same(const platform::PrivateDir& dir, std::string_view name, FileId id);

}  // namespace shell
