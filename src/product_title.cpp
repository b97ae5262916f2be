#include "src/product_title.h"

#include "platform/system.h"

namespace shell {

std::string product_title_for(std::uint16_t language) {
  return (language & 0x3ff) == 0x29 ? kPersianTitle : kEnglishTitle;
}

std::string product_title() { return product_title_for(platform::user_default_ui_language()); }

}  // namespace shell
