#include "child_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pane_path.hpp"
#include "platform/process.hpp"
#include "platform/pty.hpp"
#include "support/scoped_env.hpp"
#include "support/test_env.hpp"

using vuk::test::ScopedEnv;
namespace fs = std::filesystem;
using Pairs = std::vector<vuk::EnvPair>;

namespace {

// The environment the tests start from: known folders pinned, no npm or bash settings.
ScopedEnv base_env(std::map<std::string, std::optional<std::string>> extra = {}) {
  std::map<std::string, std::optional<std::string>> env{
      {"HOME", "/h"},
      {"LOCALAPPDATA", "/l"},
      {"APPDATA", "/r"},
      {"npm_config_prefix", std::nullopt},
      {"CLAUDE_CODE_GIT_BASH_PATH", std::nullopt},
      {"VUK_BOOT_GATES", std::nullopt},
  };
  for (auto& [k, v] : extra) env[k] = v;
  return ScopedEnv(env);
}

std::optional<std::string> find(const Pairs& pairs, const std::string& name) {
  for (const auto& [k, v] : pairs)
    if (k == name) return v;
  return std::nullopt;
}

std::vector<std::string> names(const Pairs& pairs) {
  std::vector<std::string> out;
  for (const auto& p : pairs) out.push_back(p.first);
  return out;
}

}  // namespace

TEST(ChildEnv, PairsInOrder) {
  vuk::test::TempDir d;
  fs::create_directories(d / "runtime/git/bin");
  { std::ofstream(d / "runtime/git/bin/bash") << "#!/bin/sh\n"; }
  auto env = base_env();
  auto pairs = vuk::spawn_env_pairs_from(d.path(), "/usr/bin", std::string("/h"), std::nullopt);
  EXPECT_EQ(names(pairs), (std::vector<std::string>{"PATH", "PYTHONDONTWRITEBYTECODE",
                                                    "PYTHONUTF8", "CLAUDE_CODE_GIT_BASH_PATH",
                                                    "npm_config_prefix"}));
  EXPECT_EQ(find(pairs, "PATH"), vuk::compose_pane_path(d.path(), "/usr/bin"));
  EXPECT_EQ(find(pairs, "PYTHONDONTWRITEBYTECODE"), "1");
  EXPECT_EQ(find(pairs, "PYTHONUTF8"), "1");
  EXPECT_EQ(find(pairs, "CLAUDE_CODE_GIT_BASH_PATH"), (d / "runtime/git/bin/bash").string());
  EXPECT_EQ(find(pairs, "npm_config_prefix"), "/l/vuk-npm");
}

TEST(ChildEnv, HomePairOnlyWhenHomeIsMissingOrEmpty) {
  auto env = base_env();
  vuk::test::TempDir d;
  struct Case {
    std::optional<std::string> home, userprofile, expected;
  };
  const Case cases[] = {
      {"", "/profile", "/profile"},
      {std::nullopt, "/profile", "/profile"},
      {"/other", "/profile", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find(vuk::spawn_env_pairs_from(d.path(), "", c.home, c.userprofile), "HOME"),
              c.expected);
}

TEST(ChildEnv, BootGateRollbackAndUserSettingsAddNothingNew) {
  vuk::test::TempDir d;
  fs::create_directories(d / "runtime/git/bin");
  { std::ofstream(d / "runtime/git/bin/bash") << "#!/bin/sh\n"; }
  struct Case {
    std::map<std::string, std::optional<std::string>> env;
    bool bash, npm;
  };
  const Case cases[] = {
      {{{"VUK_BOOT_GATES", "0"}}, false, false},
      {{{"VUK_BOOT_GATES", "1"}}, true, true},
      {{{"VUK_BOOT_GATES", "0 "}}, true, true},  // strict switch: only "0" rolls back
      {{{"CLAUDE_CODE_GIT_BASH_PATH", ""}}, false, true},  // present though empty: respected
      {{{"npm_config_prefix", "/mine"}}, true, false},
      {{{"npm_config_prefix", "   "}}, true, true},
      {{{"npm_config_prefix", "   "}, {"LOCALAPPDATA", std::nullopt}, {"HOME", std::nullopt},
        {"XDG_DATA_HOME", std::nullopt}},
       true, true},
  };
  for (const auto& c : cases) {
    auto env = base_env(c.env);
    auto pairs = vuk::spawn_env_pairs_from(d.path(), "", std::string("/h"), std::nullopt);
    EXPECT_EQ(find(pairs, "CLAUDE_CODE_GIT_BASH_PATH").has_value(), c.bash);
    EXPECT_EQ(find(pairs, "npm_config_prefix").has_value(), c.npm);
    EXPECT_EQ(find(pairs, "PYTHONUTF8"), "1");
  }
}

TEST(ChildEnv, NpmPrefixStates) {
  using vuk::npm_prefix_state;
  const fs::path root = "/opt/App";
  EXPECT_EQ(npm_prefix_state(root, fs::path("/l"), std::nullopt),
            vuk::NpmPrefixState(vuk::NpmPrefixDefault{"/l/vuk-npm"}));
  EXPECT_EQ(npm_prefix_state(root, fs::path("/l"), " \t"),
            vuk::NpmPrefixState(vuk::NpmPrefixDefault{"/l/vuk-npm"}));
  EXPECT_EQ(npm_prefix_state(root, std::nullopt, "   "), vuk::NpmPrefixState(vuk::NpmPrefixNoBase{}));
  EXPECT_EQ(npm_prefix_state(root, std::nullopt, "/opt/App/npm/ "),
            vuk::NpmPrefixState(vuk::NpmPrefixInsideInstall{"/opt/App/npm/ ", root}));
  EXPECT_EQ(npm_prefix_state(root, std::nullopt, "/opt/App2"),
            vuk::NpmPrefixState(vuk::NpmPrefixUserOutside{}));
  EXPECT_EQ(npm_prefix_state(root, std::nullopt, "/opt/App/../Other"),
            vuk::NpmPrefixState(vuk::NpmPrefixUserOutside{}));
  EXPECT_EQ(npm_prefix_state(root, std::nullopt, "npm"),
            vuk::NpmPrefixState(vuk::NpmPrefixUserOutside{}));
}

TEST(ChildEnv, PathComponentsAndContainment) {
  auto c = vuk::normalize_path_components("/a/./b//../../../c/");
  EXPECT_TRUE(c.absolute);
  EXPECT_EQ(c.parts, (std::vector<std::string>{"..", "c"}));
  auto r = vuk::normalize_path_components("../../x");
  EXPECT_FALSE(r.absolute);
  EXPECT_EQ(r.parts, (std::vector<std::string>{"..", "..", "x"}));
  struct Case {
    const char* path;
    const char* base;
    bool within;
  };
  const Case cases[] = {
      {"/opt/App", "/opt/App", true},        {"/opt/App/npm", "/opt/App/", true},
      {"/opt/App2", "/opt/App", false},      {"/opt/app/npm", "/opt/App", false},
      {"/opt/App/../Other", "/opt/App", false}, {"opt/App", "/opt/App", false},
      {"/anything", "/", false},             {"/anything", "", false},
  };
  for (const auto& k : cases) EXPECT_EQ(vuk::path_within(k.path, k.base), k.within) << k.path;
}

TEST(ChildEnv, WarningLineForAPrefixInsideTheInstallation) {
  EXPECT_EQ(vuk::shell_comment_prefix("C:\\Windows\\System32\\CMD.EXE"), "rem ");
  EXPECT_EQ(vuk::shell_comment_prefix("cmd.Exe"), "# ");
  EXPECT_EQ(vuk::shell_comment_prefix("/bin/sh"), "# ");
  auto line = vuk::npm_prefix_bundle_warning("/opt/my  app/npm", "/opt/my\napp", "sh");
  EXPECT_EQ(line,
            "# [vuk] npm_config_prefix 가 설치본 안(/opt/my app)을 가리킵니다: /opt/my app/npm "
            "npm 전역 설치가 설치본을 변경하면 코드서명·봉인이 깨져 다음 실행이 차단될 수 "
            "있습니다(그래도 값은 덮지 않습니다 — 사용자 설정입니다). 설치본 밖(예: "
            "~/.local/share/vuk-npm) 으로 옮기시길 권합니다.");
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(vuk::npm_prefix_warning_sh(vuk::NpmPrefixInsideInstall{"/opt/my  app/npm", "/opt/my\napp"}),
            line);
  EXPECT_FALSE(vuk::npm_prefix_warning_sh(vuk::NpmPrefixUserOutside{}).has_value());
  EXPECT_FALSE(vuk::npm_prefix_warning_sh(vuk::NpmPrefixDefault{"/l/vuk-npm"}).has_value());
}

TEST(ChildEnv, ContractSeenFromInsideAPtyChild) {
  vuk::test::TempDir d;
  auto env = base_env({{"VUK_APPROVAL_SECRET_B64", "c2VjcmV0"},
                       {"ZARKU_APPROVAL_SECRET_B64", "c2VjcmV0"},
                       {"VUK_CHANNEL_TOKEN", "channel-secret"},
                       {"VUK_SEAT_TOKEN", "someone-elses-seat"},
                       {"KEEP_ME", "kept"},
                       {"PATH", "/usr/bin:/bin"}});
  auto child_env = vuk::child_base_environment();
  std::vector<std::pair<std::string, std::optional<std::string>>> changes;
  for (auto& [k, v] : vuk::spawn_env_pairs(d.path())) changes.emplace_back(k, v);
  vuk::platform::apply_env_changes(child_env, changes);

  auto pty = vuk::platform::Pty::open({24, 200});
  ASSERT_TRUE(pty.has_value()) << pty.error();
  auto child = (*pty)->spawn(
      {"/bin/sh",
       {"-c",
        "for v in PATH HOME PYTHONDONTWRITEBYTECODE PYTHONUTF8 npm_config_prefix KEEP_ME "
        "VUK_APPROVAL_SECRET_B64 ZARKU_APPROVAL_SECRET_B64 VUK_CHANNEL_TOKEN VUK_SEAT_TOKEN; do "
        "eval \"printf '%s=%s\\n' $v \\\"\\${$v-<unset>}\\\"\"; done"},
       child_env,
       "/"});
  ASSERT_TRUE(child.has_value()) << child.error();
  std::string out;
  char buf[4096];
  for (;;) {
    auto r = (*pty)->read(buf);
    if (r.count == 0) break;
    out.append(buf, r.count);
  }
  const std::string expected =
      "PATH=" + d.path().string() +
      ":/usr/bin:/bin:/h/.local/bin:/r/npm:/l/vuk-npm/bin:/l/vuk-npm:/l/npm:/l/agy/bin:"
      "/h/.claude/local:/h/.claude/local/node_modules/.bin\r\n"
      "HOME=/h\r\n"
      "PYTHONDONTWRITEBYTECODE=1\r\n"
      "PYTHONUTF8=1\r\n"
      "npm_config_prefix=/l/vuk-npm\r\n"
      "KEEP_ME=kept\r\n"
      "VUK_APPROVAL_SECRET_B64=<unset>\r\n"
      "ZARKU_APPROVAL_SECRET_B64=<unset>\r\n"
      "VUK_CHANNEL_TOKEN=<unset>\r\n"
      "VUK_SEAT_TOKEN=<unset>\r\n";
  EXPECT_EQ(out, expected);
}

TEST(ChildEnv, EffectivePrefixIsCheckedAgainstTheRunningProgramsFolder) {
  auto exe = vuk::platform::current_executable();
  ASSERT_TRUE(exe.has_value());
  auto install = exe->parent_path();
  {
    auto env = base_env({{"npm_config_prefix", (install / "npm").string()}});
    EXPECT_EQ(vuk::effective_npm_prefix(),
              vuk::NpmPrefixState(vuk::NpmPrefixInsideInstall{(install / "npm").string(), install}));
  }
  {
    auto env = base_env();
    EXPECT_EQ(vuk::effective_npm_prefix(), vuk::NpmPrefixState(vuk::NpmPrefixDefault{"/l/vuk-npm"}));
  }
}
