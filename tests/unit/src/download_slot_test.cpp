#include "src/download_slot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// Once the name holds another file than the one begin made, chunks are refused and neither
// file changes. The file is moved aside, not deleted: a deleted file's inode may come back.
TEST(DownloadSlot, ChunksGoOnlyIntoTheFileBeginMade) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    void (*swap)(const fs::path& file, const fs::path& aside);
  } cases[] = {
      {"another file in its place",
       [](const fs::path& file, const fs::path& aside) {
         fs::rename(file, aside);
         std::ofstream(file) << "other";
       }},
      {"a link to it in its place",
       [](const fs::path& file, const fs::path& aside) {
         fs::rename(file, aside);
         fs::create_symlink(aside, file);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    shell::DownloadSlot slot;
    auto file = dir.path() / "kelvo-test" / "a.bin";
    auto aside = dir.path() / "aside";
    ASSERT_TRUE(shell::slot_begin(slot, file.parent_path(), "a.bin", std::nullopt));
    ASSERT_TRUE(shell::slot_chunk(slot, "YWJj"));
    c.swap(file, aside);
    EXPECT_FALSE(shell::slot_chunk(slot, "ZGVm"));
    EXPECT_EQ(read_file(aside), "abc");
    if (!fs::is_symlink(file)) {
      EXPECT_EQ(read_file(file), "other");
    }
    EXPECT_EQ((**slot.lock())->written, 3u);
  }
}

// A begin that fails leaves nothing of its own: no file under a passing name beside the one it
// could not put in place, and an open download stays as it was.
TEST(DownloadSlot, AFailedBeginLeavesNothingBehind) {
  TempDir dir;
  auto folder = dir.path() / "kelvo-test";
  shell::DownloadSlot slot;
  ASSERT_TRUE(shell::slot_begin(slot, folder, "open.exe", 5));
  std::ofstream(dir.path() / "plain") << "x";
  EXPECT_FALSE(shell::slot_begin(slot, dir.path() / "plain" / "kelvo-test", "x.exe", 5));

  // A folder at the name: the fresh file cannot be renamed over it.
  std::filesystem::create_directory(folder / "x.exe");
  auto r = shell::slot_begin(slot, folder, "x.exe", 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"open.exe", "x.exe"}));
  EXPECT_TRUE(std::filesystem::is_empty(folder / "x.exe"));
  EXPECT_EQ((**slot.lock())->path, folder / "open.exe");
}
