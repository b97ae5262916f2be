#pragma once
// The 16 x 16 emblem the shell's windows show as their icon.
#include "webshell/context.h"

namespace context {

webshell::RgbaIcon default_window_icon();

}  // namespace context
