// Path rules of the path commands, against the answers of Node's path.posix, and the base
// folders after XDG.
#include <gtest/gtest.h>

#include <map>

#include "webshell/gtk/paths.h"

namespace paths = webshell::paths;
using webshell::Json;

namespace {

struct PathCase {
  std::string in, normalize, dirname, basename, extname;
  bool absolute;
};

// Rows taken from node -e 'path.posix.normalize(...)' and friends.
const std::vector<PathCase> kPathCases = {
    {"", ".", ".", "", "", false},
    {".", ".", ".", ".", "", false},
    {"..", "..", ".", "..", "", false},
    {"...", "...", ".", "...", ".", false},
    {"/", "/", "/", "", "", true},
    {"//", "/", "/", "", "", true},
    {"///a//b", "/a/b", "///a/", "b", "", true},
    {"a/", "a/", ".", "a", "", false},
    {"./", "./", ".", ".", "", false},
    {"a/b/../../..", "..", "a/b/../..", "..", "", false},
    {"/a/b/../../..", "/", "/a/b/../..", "..", "", true},
    {"a//b/./c/", "a/b/c/", "a//b/.", "c", "", false},
    {"/..", "/", "/", "..", "", true},
    {"../a/../..", "../..", "../a/..", "..", "", false},
    {"foo/../../bar", "../bar", "foo/../..", "bar", "", false},
    {".bashrc", ".bashrc", ".", ".bashrc", "", false},
    {"a.", "a.", ".", "a.", ".", false},
    {"..a", "..a", ".", "..a", ".a", false},
    {"a.b.c", "a.b.c", ".", "a.b.c", ".c", false},
    {"/x/y.txt/", "/x/y.txt/", "/x", "y.txt", ".txt", true},
    {"/a/.b", "/a/.b", "/a", ".b", "", true},
    {"a/b.c/d", "a/b.c/d", "a/b.c", "d", "", false},
    {"//a", "/a", "//", "a", "", true},
    {"/a//", "/a/", "/", "a", "", true},
};

}  // namespace

TEST(Paths, PosixRulesOnText) {
  for (const auto& c : kPathCases) {
    SCOPED_TRACE("path \"" + c.in + "\"");
    EXPECT_EQ(paths::normalize(c.in), c.normalize);
    EXPECT_EQ(paths::dirname(c.in), c.dirname);
    EXPECT_EQ(paths::basename(c.in), c.basename);
    EXPECT_EQ(paths::extname(c.in), c.extname);
    EXPECT_EQ(paths::is_absolute(c.in), c.absolute);
  }

  struct Ext {
    std::string path, ext, out;
  };
  for (const auto& c : std::vector<Ext>{{"a", "a", ""},
                                        {"x.js", ".js", "x"},
                                        {"/a/b.txt/", ".txt", "b"},
                                        {"aaa", "a", "aa"},
                                        {"a.js", "js", "a."},
                                        {"/dir/", ".js", "dir"}})
    EXPECT_EQ(paths::basename(c.path, c.ext), c.out) << c.path << " without " << c.ext;

  struct Many {
    std::vector<std::string> parts;
    std::string join, resolve;  // resolve from the folder /cwd/here
  };
  for (const auto& c : std::vector<Many>{
           {{}, ".", "/cwd/here"},
           {{"", ""}, ".", "/cwd/here"},
           {{"a", "", "b/"}, "a/b/", "/cwd/here/a/b"},
           {{"/a", "/b"}, "/a/b", "/b"},
           {{"a", "../.."}, "..", "/cwd"},
           {{"/", ".."}, "/", "/"},
           {{"/a", "b", "../c"}, "/a/c", "/a/c"},
           {{"a", "/b", "c"}, "a/b/c", "/b/c"},
           {{"/x", "..", ".."}, "/", "/"},
       }) {
    std::string shown;
    for (const auto& p : c.parts) shown += "\"" + p + "\" ";
    EXPECT_EQ(paths::join(c.parts), c.join) << shown;
    EXPECT_EQ(paths::resolve(c.parts, "/cwd/here"), c.resolve) << shown;
  }
}

TEST(Paths, BaseFoldersFollowXdgWithTheIdentifier) {
  const std::string id = "io.kelvo.desktop.brightacre";
  std::map<std::string, std::string> full = {{"HOME", "/home/u/"},
                                             {"XDG_CONFIG_HOME", "/x/conf"},
                                             {"XDG_DATA_HOME", "/x/data"},
                                             {"XDG_CACHE_HOME", "/x/cache"},
                                             {"TMPDIR", "/x/tmp"}};
  // Relative XDG values do not count, by the XDG rules.
  std::map<std::string, std::string> bare = {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "rel/conf"}};
  auto env_of = [](const std::map<std::string, std::string>& m) {
    return [&m](const char* name) -> const char* {
      auto it = m.find(name);
      return it == m.end() ? nullptr : it->second.c_str();
    };
  };

  struct Case {
    Json which;
    std::string with_full, with_bare;
  };
  for (const auto& c : std::vector<Case>{
           {21, "/home/u", "/home/u"},
           {"home", "/home/u", "/home/u"},
           {3, "/x/conf", "/home/u/.config"},
           {4, "/x/data", "/home/u/.local/share"},
           {"localData", "/x/data", "/home/u/.local/share"},
           {2, "/x/cache", "/home/u/.cache"},
           {12, "/x/tmp", "/tmp"},
           {13, "/x/conf/" + id, "/home/u/.config/" + id},
           {"appData", "/x/data/" + id, "/home/u/.local/share/" + id},
           {16, "/x/cache/" + id, "/home/u/.cache/" + id},
           {17, "/x/data/" + id + "/logs", "/home/u/.local/share/" + id + "/logs"},
       }) {
    SCOPED_TRACE(c.which.dump());
    auto a = paths::base_directory(c.which, id, env_of(full));
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(*a, c.with_full);
    auto b = paths::base_directory(c.which, id, env_of(bare));
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(*b, c.with_bare);
  }

  for (const Json& unknown : {Json(0), Json(99), Json("Home"), Json(3.5), Json::array()}) {
    auto r = paths::base_directory(unknown, id, env_of(full));
    ASSERT_FALSE(r) << unknown.dump();
    EXPECT_EQ(r.error(), "resolve_directory: unknown base directory " + unknown.dump());
  }
  auto no_id = paths::base_directory("appConfig", "", env_of(full));
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error(), "resolve_directory: the application has no identifier");
}
