#pragma once
#include <cstdint>
#include <string>

namespace shell {

inline constexpr const char* kEnglishTitle = "Brightacre Estimator";
// "Yield and siting estimator for solar arrays", in Persian.
inline constexpr const char* kPersianTitle =
    "\u0628\u0631\u0622\u0648\u0631\u062f\u06af\u0631 \u0628\u0627\u0632\u062f\u0647\u06cc \u0648 "
    "\u062c\u0627\u0646\u0645\u0627\u06cc\u06cc \u062e\u0648\u0631\u0634\u06cc\u062f\u06cc\u200c\u0647\u0627";

// The title for a Windows language identifier: Persian (primary language 0x29) or English.
std::string product_title_for(std::uint16_t language);
// The title for the user's interface language.
std::string product_title();

}  // namespace shell
