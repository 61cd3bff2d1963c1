// Known folders from the environment, with their fallbacks.
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

using vuk::test::ScopedEnv;
using Env = std::map<std::string, std::optional<std::string>>;
namespace platform = vuk::platform;

namespace {

TEST(KnownFolders, EnvironmentThenXdgThenHome) {
  struct Case {
    Env env;
    std::optional<std::string> local, roaming;
  };
  const Case cases[] = {
      {{{"LOCALAPPDATA", "/la"}, {"APPDATA", "/ra"}}, "/la", "/ra"},
      {{{"XDG_DATA_HOME", "/xd"}, {"XDG_CONFIG_HOME", "/xc"}}, "/xd", "/xc"},
      {{{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "rel"}, {"XDG_CONFIG_HOME", "rel"}},
       "/h/.local/share", "/h/.config"},
      {{}, "/h/.local/share", "/h/.config"},
  };
  for (const auto& c : cases) {
    Env env{{"HOME", "/h"},          {"LOCALAPPDATA", std::nullopt},    {"APPDATA", std::nullopt},
            {"XDG_DATA_HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}};
    for (const auto& [k, v] : c.env) env[k] = v;
    ScopedEnv scoped(env);
    EXPECT_EQ(platform::local_app_data_dir(), c.local);
    EXPECT_EQ(platform::roaming_app_data_dir(), c.roaming);
  }
}

TEST(KnownFolders, HomeAndTemp) {
  {
    ScopedEnv env(Env{{"HOME", "/home/x"}, {"TMPDIR", "/var/tmp/x"}});
    EXPECT_EQ(platform::home_dir(), "/home/x");
    EXPECT_EQ(platform::temp_dir(), "/var/tmp/x");
  }
  ScopedEnv env(Env{{"HOME", ""}, {"TMPDIR", std::nullopt}});
  ASSERT_TRUE(platform::home_dir()) << "the password database knows our home";
  EXPECT_TRUE(platform::home_dir()->is_absolute());
  EXPECT_EQ(platform::temp_dir(), "/tmp");
}

}  // namespace
