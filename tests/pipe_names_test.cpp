// Pipe names, surface references and the Claude project-folder component.
#include "pipe_names.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

using vuk::test::ScopedEnv;
using Env = std::map<std::string, std::optional<std::string>>;

namespace {

TEST(SocketPath, EnvironmentThenDefault) {
  const std::pair<Env, std::string> cases[] = {
      {{}, R"(\\.\pipe\vuk)"},
      {{{"PELTO_SOCKET", R"(\\.\pipe\p)"}}, R"(\\.\pipe\p)"},
      {{{"VUK_SOCKET", " x "}}, " x "},
      {{{"VUK_SOCKET", ""}}, R"(\\.\pipe\vuk)"},
      {{{"VUK_SOCKET", "$HOME/s"}}, "$HOME/s"},
  };
  for (const auto& [set, want] : cases) {
    Env env{{"VUK_SOCKET", std::nullopt}, {"ZARKU_SOCKET", std::nullopt}, {"PELTO_SOCKET", std::nullopt}};
    for (const auto& [k, v] : set) env[k] = v;
    ScopedEnv scoped(env);
    EXPECT_EQ(vuk::socket_path(), want);
  }
  EXPECT_EQ(vuk::default_socket_name(), R"(\\.\pipe\vuk)");
}

TEST(IsDeptSocket, AnyPartBeginsWithThePrefix) {
  const std::pair<std::string, bool> cases[] = {
      {R"(\\.\pipe\vuk-dept-3)", true},       {"/run/vuk-dept-3/vuk.sock", true},
      {R"(\\.\pipe\vuk-dept-)", true},        {R"(\\.\pipe\VUK-DEPT-3)", false},
      {R"(\\.\pipe\vuk-dept)", false},        {R"(\\.\pipe\vuk)", false},
      {" vuk-dept-x", false},                 {"vuk-dept-x", true},
      {"a/\xFFvuk-dept-/b", false},           {"a/vuk-dept-\xFF", true},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(vuk::is_dept_socket(name), want) << name;
}

TEST(SurfaceRef, LabelAndParse) {
  EXPECT_EQ(vuk::surface_label(0), "surface:0");
  EXPECT_EQ(vuk::surface_label(18446744073709551615ull), "surface:18446744073709551615");
  EXPECT_EQ(vuk::parse_surface_ref(vuk::surface_label(0)), 0u);

  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"7", 7},
      {" 7 ", 7},
      {"+7", 7},
      {"surface:7", 7},
      {"surface:+7", 7},
      {"\u3000surface:42\n", 42},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"surface:", std::nullopt},
      {"surface: 7", std::nullopt},
      {"Surface:7", std::nullopt},
      {"-7", std::nullopt},
      {"7x", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++7", std::nullopt},
      {"surface:surface:7", std::nullopt},
      {"٣", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(vuk::parse_surface_ref(text), want) << text;
}

TEST(ClaudeProjectComponent, OneDashPerOtherCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(C:\work\my app)", "C--work-my-app"},
      {"/home/u/proj-1.x", "-home-u-proj-1-x"},
      {"/w/한글", "-w---"},
      {"", ""},
      {"a\xFF" "b", "a-b"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(vuk::claude_project_component(path), want) << path;
}

}  // namespace
