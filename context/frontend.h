#pragma once
// The embedded front-end document, compressed when the program is built.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace context {

// "/index.html", Brotli-compressed.
std::vector<std::uint8_t> index_html_brotli();
// Its size before compression.
std::size_t index_html_size();

}  // namespace context
