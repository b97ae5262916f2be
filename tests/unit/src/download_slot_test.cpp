#include "src/download_slot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/unit/shared-signin/test_support.h"

using shell::decode_chunk_base64;

namespace {
std::string decoded(std::string_view text) {
  auto r = decode_chunk_base64(text);
  if (!r) return "<" + r.error() + ">";
  return std::string(r->begin(), r->end());
}

using testing_support::read_file;
using testing_support::TempDir;
}  // namespace

TEST(DecodeChunkBase64, Table) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {"YWJj", "abc"},
      {"YWJ", "ab"},
      {"YW", "a"},
      {"Y", ""},
      {"YWJj=garbage!!", "abc"},
      {"YW Jj", "abc"},
      {"YW\r\nJj\t", "abc"},
      {"YW-Jj", "<bad base64>"},
      {"YW\vJj", "<bad base64>"},
      {"YW\fJj", "<bad base64>"},
      {"=YWJj", ""},
      {"SGVsbG8sIHdvcmxkIQ==", "Hello, world!"},
      {"/+/+", "\xff\xef\xfe"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.in), c.out) << "input: " << c.in;
}

TEST(DownloadSlot, BeginChunkAndErrors) {
  TempDir dir;
  shell::DownloadSlot slot;
  auto folder = dir.path() / "kelvo-test";
  auto file = folder / "a.bin";

  // Invalid text is refused before the slot is looked at; valid text needs an open download.
  EXPECT_EQ(shell::slot_chunk(slot, "!!").error(), "bad base64");
  EXPECT_EQ(shell::slot_chunk(slot, "YWJj").error(), "no download in progress");

  ASSERT_EQ(shell::slot_begin(slot, folder, "a.bin", std::nullopt).value_or(""), file);
  std::ofstream(file) << "stale contents";  // written over by the next begin
  ASSERT_TRUE(shell::slot_begin(slot, folder, "a.bin", std::nullopt));
  EXPECT_EQ(read_file(file), "");

  auto p = shell::slot_chunk(slot, "YWJj");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->written, 3u);
  EXPECT_EQ(p->total, 0u);
  p = shell::slot_chunk(slot, "");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->written, 3u);
  p = shell::slot_chunk(slot, "ZGVm");
  EXPECT_EQ(p->written, 6u);
  EXPECT_EQ(read_file(file), "abcdef");

  // A second begin orphans the old file and restarts the counts.
  auto second = folder / "b.bin";
  ASSERT_TRUE(shell::slot_begin(slot, folder, "b.bin", 10));
  EXPECT_EQ(read_file(file), "abcdef");
  p = shell::slot_chunk(slot, "YQ");
  EXPECT_EQ(p->written, 1u);
  EXPECT_EQ(p->total, 10u);

  // A file removed behind the shell's back is an error, and `written` stays.
  std::filesystem::remove(second);
  auto err = shell::slot_chunk(slot, "YWJj");
  ASSERT_FALSE(err);
  EXPECT_NE(err.error().find("No such file"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(second));
  EXPECT_EQ((**slot.lock())->written, 1u);
}

TEST(DownloadSlot, BeginFailsWhereNoFolderCanBe) {
  TempDir dir;
  std::ofstream(dir.path() / "plain") << "x";
  shell::DownloadSlot slot;
  auto r = shell::slot_begin(slot, dir.path() / "plain" / "kelvo-test", "x.exe", 5);
  ASSERT_FALSE(r);
  EXPECT_FALSE((**slot.lock())->path.has_value());
}
