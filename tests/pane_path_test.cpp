#include "pane_path.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/scoped_env.hpp"
#include "support/test_env.hpp"

using vuk::test::ScopedEnv;
namespace fs = std::filesystem;

namespace {

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ":") + s;
  return out;
}

}  // namespace

TEST(PanePath, MergeDropsEmptyEntriesAndRepeatsKeepingTheFirstSpelling) {
  struct Case {
    std::vector<std::string> leading;
    std::string first;
    std::optional<std::string> second;
    std::vector<std::string> trailing;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "/usr/bin:/usr/bin/", std::nullopt, {}, "/usr/bin"},
      {{}, "/usr/bin/:/usr/bin", std::nullopt, {}, "/usr/bin/"},
      {{}, "::/a::/b:", std::nullopt, {}, "/a:/b"},
      {{"/d"}, "/a:/d/", "/b:/a", {"/b/", "/t"}, "/d:/a:/b:/t"},
      // Case matters on this system: these are two folders.
      {{}, "/Opt/bin:/opt/bin", std::nullopt, {}, "/Opt/bin:/opt/bin"},
      // Entries made only of separators share the empty key: the first is kept.
      {{}, "/://:/x", std::nullopt, {}, "/:/x"},
      {{}, "", std::nullopt, {}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vuk::merge_path_lists(c.leading, c.first, c.second, c.trailing), c.expected)
        << c.first;
}

TEST(PanePath, RuntimeFoldersThatExistInOrder) {
  vuk::test::TempDir d;
  EXPECT_TRUE(vuk::runtime_tool_dirs(d.path()).empty());
  fs::create_directories(d / "runtime/git/cmd");
  EXPECT_EQ(vuk::runtime_tool_dirs(d.path()),
            std::vector<std::string>{(d / "runtime/git/cmd").string()});
  fs::create_directories(d / "runtime/node");
  fs::create_directories(d / "runtime/git/usr/bin");
  fs::create_directories(d / "runtime/python");
  EXPECT_EQ(vuk::runtime_tool_dirs(d.path()),
            (std::vector<std::string>{(d / "runtime/python").string(),
                                      (d / "runtime/git/cmd").string(),
                                      (d / "runtime/git/usr/bin").string(),
                                      (d / "runtime/node").string()}));
  // A file where a folder should be does not count; a link to a folder does.
  vuk::test::TempDir e;
  fs::create_directories(e / "runtime");
  { std::ofstream(e / "runtime/python") << "x"; }
  fs::create_directory_symlink(d / "runtime/node", e / "runtime/node");
  EXPECT_EQ(vuk::runtime_tool_dirs(e.path()),
            std::vector<std::string>{(e / "runtime/node").string()});
}

TEST(PanePath, UserToolFolders) {
  EXPECT_EQ(joined(vuk::user_tool_dirs("/h", fs::path("/r"), fs::path("/l"))),
            "/h/.local/bin:/r/npm:/l/vuk-npm/bin:/l/vuk-npm:/l/npm:/l/agy/bin:/h/.claude/local:"
            "/h/.claude/local/node_modules/.bin");
  EXPECT_EQ(joined(vuk::user_tool_dirs("/h", std::nullopt, std::nullopt)),
            "/h/.local/bin:/h/.claude/local:/h/.claude/local/node_modules/.bin");
  EXPECT_EQ(joined(vuk::user_tool_dirs("/h", std::nullopt, fs::path())),
            "/h/.local/bin:/h/.claude/local:/h/.claude/local/node_modules/.bin");
}

TEST(PanePath, ComposedFromProgramFolderCurrentUserPathAndToolFolders) {
  vuk::test::TempDir d;
  fs::create_directories(d / "runtime/git/cmd");
  ScopedEnv env({{"HOME", "/h"},
                 {"APPDATA", "/r"},
                 {"LOCALAPPDATA", "/l"},
                 {"PATH", "/usr/bin:/user/only"}});
  auto composed = vuk::compose_pane_path(d.path(), "/usr/bin:/bin");
  ASSERT_TRUE(composed.has_value());
  EXPECT_EQ(*composed, d.path().string() + ":" + (d / "runtime/git/cmd").string() +
                           ":/usr/bin:/bin:/user/only:/h/.local/bin:/r/npm:/l/vuk-npm/bin:"
                           "/l/vuk-npm:/l/npm:/l/agy/bin:/h/.claude/local:"
                           "/h/.claude/local/node_modules/.bin");
  // A PATH that already is the composed value gives nothing: the caller leaves PATH alone.
  EXPECT_FALSE(vuk::compose_pane_path(d.path(), *composed).has_value());
  // The same entries with a repeat in it are not equal byte for byte: a new value.
  EXPECT_EQ(vuk::compose_pane_path(d.path(), *composed + ":/usr/bin"), *composed);
}
