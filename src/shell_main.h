#pragma once

namespace shell {
// The program: context, identity, command-line modes, environment, start address, then the
// application's event loop. Gives the process's exit code.
int shell_main(int argc, char** argv);
}
