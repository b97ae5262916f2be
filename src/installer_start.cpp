#include "src/installer_start.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/system.h"

namespace shell {

namespace {

// The file is still open in `file`, so its identity cannot pass to another file meanwhile.
std::expected<void, std::string> still_held(const HeldDownload& file) {
  if (!still_names(file.dir, file.name, file.id)) return std::unexpected("download replaced");
  return {};
}

}  // namespace

std::expected<void, std::string> spawn_installer(const HeldDownload& file, const InstallerCommand& command) {
  if (auto held = still_held(file); !held) return held;
  if (command.program != file.path.string())
    return platform::spawn_detached(command.program, command.args, command.options);
  // Written by the shell as a plain file; here a program runs only with its execute bit.
  if (::fchmod(file.file.get(), 0700) != 0) return std::unexpected(platform::os_error_text(errno));
  return platform::spawn_detached_file(file.file.get(), command.program, command.args, command.options);
}

std::expected<std::int32_t, std::string> run_installer_to_end(const HeldDownload& file,
                                                              const InstallerCommand& command) {
  if (auto held = still_held(file); !held) return std::unexpected(held.error());
  auto done = platform::run_and_wait(command.program, command.args, command.options);
  if (!done) return std::unexpected(done.error());
  return static_cast<std::int32_t>(done->exit_code);
}

}  // namespace shell
