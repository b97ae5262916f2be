// Build-time helper: compresses one front-end document with Brotli (quality 11) and writes
// a C++ source file holding the compressed bytes.
//   embed_brotli <input> <output.cpp>
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: embed_brotli <input> <output.cpp>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "embed_brotli: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<std::uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
  size_t packed_size = packed.size();
  if (!BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, raw.size(), raw.data(), &packed_size,
                             packed.data())) {
    std::fprintf(stderr, "embed_brotli: compression failed\n");
    return 1;
  }
  packed.resize(packed_size);

  std::string out =
      "// Generated at build time from the front-end document; do not edit.\n"
      "#include \"context/frontend.h\"\n\n"
      "namespace context {\n\n"
      "std::vector<std::uint8_t> index_html_brotli() {\n"
      "  static const std::uint8_t bytes[] = {";
  for (size_t i = 0; i < packed.size(); ++i) {
    if (i % 16 == 0) out += "\n     ";
    char buf[8];
    std::snprintf(buf, sizeof buf, " 0x%02x,", packed[i]);
    out += buf;
  }
  out += "\n  };\n  return {bytes, bytes + sizeof bytes};\n}\n\n";
  out += "std::size_t index_html_size() { return " + std::to_string(raw.size()) + "; }\n\n}  // namespace context\n";

  std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o << out;
    if (!o) {
      std::fprintf(stderr, "embed_brotli: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "embed_brotli: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
