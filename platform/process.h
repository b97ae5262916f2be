#pragma once
// Child programs: arguments one by one, found on PATH when the name has no slash.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Windows' CREATE_NO_WINDOW; carried through for the Windows build, no effect here.
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

enum class Stdio { inherit, discard, capture };

struct ProcessOptions {
  std::uint32_t creation_flags = 0;
  Stdio out = Stdio::inherit;
  Stdio err = Stdio::inherit;
  // Standard input is always inherited.
};

struct ProcessOutput {
  int exit_code = 0;  // the exit status; 128 + signal number when killed by a signal
  std::string out;    // captured standard output (empty unless captured)
  std::string err;
};

// What a start is refused with, before anything runs, when the program's name or one of the
// arguments holds a NUL byte.
inline constexpr std::string_view kNulInProgram = "program name holds a NUL byte";
inline constexpr std::string_view kNulInArgument = "argument holds a NUL byte";

// Starts the program and waits for it. Fails with the operating system's error text
// (e.g. "No such file or directory (os error 2)") when it cannot be started.
std::expected<ProcessOutput, std::string> run_and_wait(const std::string& program,
                                                       const std::vector<std::string>& args,
                                                       const ProcessOptions& options = {});

// Starts the program and releases it at once; the child is reaped in the background.
std::expected<void, std::string> spawn_detached(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const ProcessOptions& options = {});

// Starts the program that is the open file `program_fd` (the file the caller checked, not
// whatever its name points to by now) and releases it. `name` is the child's argv[0]. The child
// holds the file open as descriptor 3, so that a script's interpreter reads this very file.
std::expected<void, std::string> spawn_detached_file(int program_fd, const std::string& name,
                                                     const std::vector<std::string>& args,
                                                     const ProcessOptions& options = {});

}  // namespace platform
