/*
 * Reads the icon files from the source tree and checks their bytes by hand, without an image
 * library. Small readers pick numbers out of the file in either byte order, and `expect_png` uses
 * them with the checksum to walk a whole PNG. The ICO test walks the directory of images and gives
 * each PNG entry to the same function, while bitmap entries have their header and exact length
 * checked.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/unit/shared-signin/test_support.h"

namespace {

std::string read_icon(const std::string& name) {
  const char* top = std::getenv("KL_SOURCE_DIR");
  return testing_support::read_file(std::filesystem::path(top ? top : ".") / "desktop-icons" / name);
}

// PNG stores its numbers with the highest byte first. The cast to unsigned char keeps bytes from
// 0x80 up from being sign-extended and spoiling the upper bits. The caller must make sure that
// four bytes are there.
std::uint32_t be32(const std::string& d, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}
std::uint32_t le32(const std::string& d, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + i])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}
std::uint32_t le16(const std::string& d, std::size_t at) {
  return static_cast<unsigned char>(d[at]) | static_cast<unsigned char>(d[at + 1]) << 8;
}

// The CRC that PNG uses, worked out bit by bit without a table. `0u - (c & 1u)` is all ones when
// the lowest bit is set and zero otherwise, so the polynomial is applied without a branch.
std::uint32_t crc32(const char* data, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= static_cast<unsigned char>(data[i]);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Walks the chunks of a PNG: signature, an 8-bit RGBA IHDR of `size`, good CRCs, IDAT, IEND last.
void expect_png(const std::string& d, std::uint32_t size, const std::string& what) {
  // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, CRC 4), so the
  // fixed offsets read below lie inside the data.
  ASSERT_GE(d.size(), 8u + 25u) << what;
  ASSERT_EQ(d.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << what;
  ASSERT_EQ(d.substr(12, 4), "IHDR") << what;
  EXPECT_EQ(be32(d, 16), size) << what;
  EXPECT_EQ(be32(d, 20), size) << what;
  EXPECT_EQ(d[24], 8) << what;  // bit depth
  EXPECT_EQ(d[25], 6) << what;  // RGBA
  std::size_t at = 8;
  bool idat = false;
  std::string last;
  // A chunk has 12 bytes besides its data: length, type and CRC. The CRC covers type and data but
  // not the length, hence `len + 4` from the type on.
  while (at + 12 <= d.size()) {
    std::uint32_t len = be32(d, at);
    ASSERT_LE(at + 12 + len, d.size()) << what;
    last = d.substr(at + 4, 4);
    EXPECT_EQ(crc32(d.data() + at + 4, len + 4), be32(d, at + 8 + len)) << what << " chunk " << last;
    idat = idat || last == "IDAT";
    at += 12 + len;
  }
  // Fails when stray bytes too short for a chunk follow the last one.
  EXPECT_EQ(at, d.size()) << what;
  EXPECT_TRUE(idat) << what;
  EXPECT_EQ(last, "IEND") << what;
}

TEST(ContextIcons, BundlePngsAreRealImagesOfTheirSizes) {
  for (auto [name, size] : {std::pair{"32x32.png", 32u}, std::pair{"128x128.png", 128u},
                            std::pair{"128x128@2x.png", 256u}, std::pair{"icon.png", 512u}}) {
    expect_png(read_icon(name), size, name);
  }
}

TEST(ContextIcons, IcoHoldsFourSizes) {
  std::string d = read_icon("icon.ico");
  // A 6-byte header and four 16-byte directory entries, 70 bytes in all.
  ASSERT_GE(d.size(), 6u + 4 * 16u);
  EXPECT_EQ(le16(d, 0), 0u);
  EXPECT_EQ(le16(d, 2), 1u);  // icon, not cursor
  ASSERT_EQ(le16(d, 4), 4u);
  const std::array<std::uint32_t, 4> sizes = {16, 32, 48, 256};
  for (std::size_t i = 0; i < 4; ++i) {
    std::size_t e = 6 + 16 * i;
    std::uint32_t w = static_cast<unsigned char>(d[e]), h = static_cast<unsigned char>(d[e + 1]);
    // One byte can't hold 256, so the format writes it as 0.
    EXPECT_EQ(w == 0 ? 256u : w, sizes[i]);
    EXPECT_EQ(h == 0 ? 256u : h, sizes[i]);
    std::uint32_t len = le32(d, e + 8), off = le32(d, e + 12);
    // Added in 64 bits, so that a large offset and length can't wrap round and pass.
    ASSERT_LE(std::uint64_t{off} + len, d.size());
    std::string img = d.substr(off, len);
    if (img.starts_with("\x89PNG")) {
      expect_png(img, sizes[i], "icon.ico entry");
    } else {
      // A 32-bit bitmap: header, colour rows, then the 1-bit mask, rows padded to 4 bytes.
      ASSERT_GE(img.size(), 40u);
      EXPECT_EQ(le32(img, 0), 40u);
      EXPECT_EQ(le32(img, 4), sizes[i]);
      // The header's height counts the colour rows and the mask rows together, so it is twice the
      // image's.
      EXPECT_EQ(le32(img, 8), sizes[i] * 2);
      EXPECT_EQ(le16(img, 14), 32u);
      // Rounds a row of one bit per pixel up to whole 4-byte words: 16 pixels take 4 bytes, 48
      // take 8. For size 16 the image is 40 + 1024 + 64 = 1128 bytes.
      std::uint32_t mask_stride = (sizes[i] + 31) / 32 * 4;
      EXPECT_EQ(img.size(), 40u + sizes[i] * sizes[i] * 4 + mask_stride * sizes[i]);
    }
  }
}

}  // namespace
