// Environment readers: legacy prefixes, the two switch strengths, the byte-order mark and the
// folders derived from the environment.
#include "env.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

using vuk::test::ScopedEnv;
using Env = std::map<std::string, std::optional<std::string>>;

namespace {

const std::string kBadUtf8 = "\xC3\x28";  // ill-formed: a lead byte without its continuation

Env cleared(std::initializer_list<std::string> names, Env set = {}) {
  Env env;
  for (const auto& n : names) env[n] = std::nullopt;
  for (auto& [k, v] : set) env[k] = v;
  return env;
}

TEST(EnvCompat, PrefixOrderAndSetRule) {
  struct Case {
    const char* what;
    Env env;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"nothing set", {}, std::nullopt},
      {"current prefix", {{"VUK_SOCKET", "a"}}, "a"},
      {"empty current falls to ZARKU", {{"VUK_SOCKET", ""}, {"ZARKU_SOCKET", "z"}}, "z"},
      {"PELTO only", {{"PELTO_SOCKET", "p"}}, "p"},
      {"all three: VUK wins", {{"VUK_SOCKET", "a"}, {"ZARKU_SOCKET", "z"}, {"PELTO_SOCKET", "p"}}, "a"},
      {"ZARKU before PELTO", {{"ZARKU_SOCKET", "z"}, {"PELTO_SOCKET", "p"}}, "z"},
      {"blank counts as set", {{"VUK_SOCKET", " "}, {"ZARKU_SOCKET", "z"}}, " "},
      {"ill-formed value passed over", {{"VUK_SOCKET", kBadUtf8}, {"PELTO_SOCKET", "p"}}, "p"},
      {"all empty", {{"VUK_SOCKET", ""}, {"ZARKU_SOCKET", ""}, {"PELTO_SOCKET", ""}}, std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv env(cleared({"VUK_SOCKET", "ZARKU_SOCKET", "PELTO_SOCKET"}, c.env));
    EXPECT_EQ(vuk::env_compat("VUK_SOCKET"), c.want) << c.what;
  }
}

TEST(EnvCompat, NameWithoutOrInsideThePrefix) {
  {
    ScopedEnv env(cleared({"HOMEISH"}, {{"HOMEISH", "h"}}));
    EXPECT_EQ(vuk::env_compat("HOMEISH"), "h");
  }
  {
    ScopedEnv env(cleared({"HOMEISH"}));
    EXPECT_EQ(vuk::env_compat("HOMEISH"), std::nullopt);
  }
  // Only the first "VUK_" is replaced, wherever it stands.
  ScopedEnv env(cleared({"X_VUK_Y", "X_ZARKU_Y", "X_PELTO_Y"}, {{"X_PELTO_Y", "mid"}}));
  EXPECT_EQ(vuk::env_compat("X_VUK_Y"), "mid");
}

TEST(EnvReaders, ExactAndRawAndPresence) {
  ScopedEnv env(cleared({"VUK_T_A", "ZARKU_T_A", "VUK_T_B"}, {{"ZARKU_T_A", "legacy"}, {"VUK_T_B", kBadUtf8}}));
  EXPECT_EQ(vuk::env_var("VUK_T_A"), std::nullopt) << "exact name ignores legacy forms";
  EXPECT_EQ(vuk::env_var("VUK_T_B"), std::nullopt) << "ill-formed text is not set";
  EXPECT_EQ(vuk::env_os("VUK_T_B"), kBadUtf8) << "raw OS text keeps any bytes";
  EXPECT_FALSE(vuk::env_present("VUK_T_A"));
  ScopedEnv empty(Env{{"VUK_T_A", ""}});
  EXPECT_TRUE(vuk::env_present("VUK_T_A"));
  EXPECT_EQ(vuk::env_var("VUK_T_A"), std::nullopt);
}

TEST(IsOffValue, LooseSwitch) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"", false},      {"0", true},          {"off", true},
      {" OFF ", true},       {"False", true},  {"\u3000false\t", true}, {"no", false},
      {"00", false},         {"1", false},     {"o ff", false},      {"\u00a00\u00a0", true},
  };
  for (const auto& [value, want] : cases) {
    std::optional<std::string_view> v;
    if (value) v = *value;
    EXPECT_EQ(vuk::is_off_value(v), want) << (value ? "\"" + *value + "\"" : "nothing");
  }
}

TEST(RollbackSwitches, StrictComparison) {
  struct Case {
    std::optional<std::string> boot, close, pending;
    bool enabled;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, true},
      {"0", std::nullopt, std::nullopt, false},
      {"1", "1", std::nullopt, false},
      {std::nullopt, std::nullopt, "0", false},
      {std::nullopt, std::nullopt, "0 ", true},
      {std::nullopt, std::nullopt, "00", true},
      {std::nullopt, std::nullopt, "off", true},
      {"false", std::nullopt, std::nullopt, true},
      {" 0", std::nullopt, std::nullopt, true},
      {std::nullopt, "true", std::nullopt, true},
      {"", "", "", true},
      {"1", "0", "1", true},
  };
  for (const auto& c : cases) {
    ScopedEnv env(Env{{std::string(vuk::ENV_BOOT_GATES), c.boot},
                      {std::string(vuk::ENV_GATE_PENDING_CLOSE), c.close},
                      {std::string(vuk::ENV_GATE_PENDING), c.pending},
                      {"ZARKU_BOOT_GATES", "0"},
                      {"PELTO_GATE_PENDING", "0"}});
    EXPECT_EQ(vuk::gate_pending_axis_enabled(), c.enabled)
        << c.boot.value_or("-") << "/" << c.close.value_or("-") << "/" << c.pending.value_or("-");
    EXPECT_EQ(vuk::boot_gate_axes(), !c.enabled);
  }
}

TEST(StripBom, OneMarkOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB\xBF\xEF\xBB\xBF", "\xEF\xBB\xBF"},
      {"\xEF\xBB\xBF{}", "{}"},
      {"\xEF\xBB", "\xEF\xBB"},
      {"{}\xEF\xBB\xBF", "{}\xEF\xBB\xBF"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(vuk::strip_bom(in), want);
}

TEST(AccountDir, ExactNameThenHome) {
  ScopedEnv env(Env{{"HOME", "/home/u"}, {"VUK_ACCOUNT_DIR", std::nullopt}, {"ZARKU_ACCOUNT_DIR", "/legacy"}});
  EXPECT_EQ(vuk::account_dir(), "/home/u/.vuk/claude");
  {
    ScopedEnv empty(Env{{"VUK_ACCOUNT_DIR", ""}});
    EXPECT_EQ(vuk::account_dir(), "/home/u/.vuk/claude");
  }
  ScopedEnv set(Env{{"VUK_ACCOUNT_DIR", " /acct "}});
  EXPECT_EQ(vuk::account_dir(), " /acct ");
}

TEST(HomeOrDot, HomeThenPasswordDatabase) {
  {
    ScopedEnv env(Env{{"HOME", "/h"}});
    EXPECT_EQ(vuk::home_or_dot(), "/h");
  }
  // Without HOME the password database answers with an absolute folder.
  ScopedEnv env(Env{{"HOME", std::nullopt}});
  EXPECT_TRUE(vuk::home_or_dot().is_absolute()) << vuk::home_or_dot();
}

TEST(StateDir, SlugOfTheLastComponent) {
  ScopedEnv env(Env{{"LOCALAPPDATA", "/la"}});
  const std::pair<std::string, std::string> cases[] = {
      {R"(\\.\pipe\vuk)", "/la/vuk"},
      {R"(\\.\pipe\vuk-dept-sales)", "/la/vuk/vuk-dept-sales"},
      {"/run/user/1/vuk/vuk.sock", "/la/vuk/vuksock"},
      {R"(\\.\pipe\..)", "/la/vuk"},
      {R"(\\.\pipe\)", "/la/vuk"},
      {R"(\\.\pipe\a b.c_d)", "/la/vuk/abc_d"},
      {R"(\\.\pipe\영업-1)", "/la/vuk/영업-1"},
      {R"(\\.\pipe\VUK)", "/la/vuk/VUK"},
      {"plain", "/la/vuk/plain"},
      {"x/\xC3\x28y", "/la/vuk/y"},
  };
  for (const auto& [pipe, want] : cases) EXPECT_EQ(vuk::state_dir(pipe), want) << pipe;
}

TEST(StateDir, LocalAppDataFallbacks) {
  {
    ScopedEnv env(Env{{"LOCALAPPDATA", std::nullopt}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/h"}});
    EXPECT_EQ(vuk::state_dir(R"(\\.\pipe\vuk)"), "/xdg/vuk");
  }
  {
    ScopedEnv env(Env{{"LOCALAPPDATA", kBadUtf8}, {"XDG_DATA_HOME", "relative"}, {"HOME", "/h"}});
    EXPECT_EQ(vuk::state_dir(R"(\\.\pipe\vuk-dept-a)"), "/h/.local/share/vuk/vuk-dept-a");
  }
}

TEST(PackDir, KeysInOrderThenDefault) {
  Env base{{"HOME", "/h"},
           {"VUK_PACK_DIR", std::nullopt},
           {"ZARKU_PACK_DIR", std::nullopt},
           {"PELTO_PACK_DIR", std::nullopt},
           {"PELTO_MORVEL_DIR", std::nullopt},
           {"VUK_LOCAL_DIR", std::nullopt},
           {"ZARKU_LOCAL_DIR", std::nullopt},
           {"PELTO_LOCAL_DIR", std::nullopt}};
  ScopedEnv env(base);
  EXPECT_EQ(vuk::pack_dir(), "/h/.vuk/pack");
  EXPECT_EQ(vuk::pack_dir_from_env(), std::nullopt);
  EXPECT_EQ(vuk::local_dir(), "/h/.vuk/local");
  {
    ScopedEnv e(Env{{"VUK_PACK_DIR", ""}, {"ZARKU_PACK_DIR", "/p/z"}});
    EXPECT_EQ(vuk::pack_dir(), "/p/z");
    EXPECT_EQ(vuk::local_dir(), "/p/local");
  }
  {
    ScopedEnv e(Env{{"VUK_PACK_DIR", kBadUtf8}, {"PELTO_MORVEL_DIR", "/m/pack-dept-x/"}});
    EXPECT_EQ(vuk::pack_dir(), "/m/pack-dept-x/");
    EXPECT_EQ(vuk::local_dir(), "/m/local") << "a trailing separator does not change the parent";
  }
  for (const char* no_parent : {"pack", "/"}) {
    ScopedEnv e(Env{{"VUK_PACK_DIR", no_parent}});
    EXPECT_EQ(vuk::local_dir(), "local") << no_parent;
  }
  {
    ScopedEnv e(Env{{"VUK_PACK_DIR", "/p/pack"}, {"PELTO_LOCAL_DIR", "/mine"}});
    EXPECT_EQ(vuk::local_dir(), "/mine") << "VUK_LOCAL_DIR honours the legacy prefixes";
  }
}

}  // namespace
