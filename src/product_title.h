#pragma once
#include <cstdint>
#include <string>

#include "context/identity.h"

namespace shell {

inline constexpr const char* kEnglishTitle = identity::kDisplayTitle;
// "Yield and siting estimator for solar arrays", in Persian.
inline constexpr const char* kPersianTitle = identity::kDisplayTitleFa;

// The title for a Windows language identifier: Persian (primary language 0x29) or English.
std::string product_title_for(std::uint16_t language);
// The title for the user's interface language.
std::string product_title();

}  // namespace shell
