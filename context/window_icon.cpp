#include "context/window_icon.h"

#include <array>
#include <string_view>

namespace context {
namespace {

// A sun over a solar panel, as in the bundle icons. One character a pixel:
// '.' transparent, 'r' ray, 's' sun, 'f' panel frame, 'c' panel cell, 'l' leg.
constexpr std::array<std::string_view, 16> kArt = {
    "................",
    ".......r........",
    "...r...r...r....",
    "....r.sss.r.....",
    ".....sssss......",
    "..rrsssssssrr...",
    ".....sssss......",
    "....r.sss.r.....",
    "...r.......r....",
    "................",
    "...ffffffffff...",
    "..fccfccfccf....",
    "..fccfccfccf....",
    ".ffffffffff.....",
    "......ll........",
    ".....llll.......",
};

}  // namespace

webshell::RgbaIcon default_window_icon() {
  webshell::RgbaIcon icon;
  icon.width = 16;
  icon.height = 16;
  icon.rgba.reserve(16 * 16 * 4);
  for (auto row : kArt) {
    for (char c : row) {
      std::array<std::uint8_t, 4> px{0, 0, 0, 0};
      switch (c) {
        case 'r': px = {0xff, 0xb3, 0x1a, 0xff}; break;
        case 's': px = {0xff, 0xc8, 0x2e, 0xff}; break;
        case 'f': px = {0x2b, 0x3a, 0x55, 0xff}; break;
        case 'c': px = {0x2f, 0x6f, 0xd6, 0xff}; break;
        case 'l': px = {0x5a, 0x63, 0x70, 0xff}; break;
        default: break;
      }
      icon.rgba.insert(icon.rgba.end(), px.begin(), px.end());
    }
  }
  return icon;
}

}  // namespace context
