#pragma once
// The one way from a checked download to its running installer, for the shell's update and the
// app store alike: the installer gets the file that was checked, whatever its kind.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/process.h"
#include "src/download_file.h"

namespace shell {

// A program and its arguments. A program that is the download's own path is the download itself.
struct InstallerCommand {
  std::string program;
  std::vector<std::string> args;
  platform::ProcessOptions options;
};

// Starts `command` on the held download and releases the child. Nothing starts once the
// download's name no longer names the held file ("download replaced"): a program given the
// path would run whatever has the name by now. The download itself runs from the held
// descriptor, executable for its owner alone, so no name is looked up at all. Otherwise the
// operating system's error text.
std::expected<void, std::string> spawn_installer(const HeldDownload& file, const InstallerCommand& command);

// The same check, then runs `command` (a program that takes the download's path) and waits for
// it; gives its exit code.
std::expected<std::int32_t, std::string> run_installer_to_end(const HeldDownload& file,
                                                              const InstallerCommand& command);

}  // namespace shell
