// The agent-session scrub and the office-bridge decision.
#include "session_scrub.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scoped_env.hpp"
#include "support/test_env.hpp"

namespace {

TEST(SessionScrub, RemovesPresentVariablesInOrder) {
  vuk::test::ScopedEnv env({{"CLAUDECODE", "1"},
                            {"CLAUDE_CODE_CHILD_SESSION", std::nullopt},
                            {"CLAUDE_CODE_SESSION_ID", std::nullopt},
                            {"CLAUDE_CODE_ENTRYPOINT", std::nullopt},
                            {"CLAUDE_CODE_SSE_PORT", ""}});
  testing::internal::CaptureStderr();
  vukd::scrub_agent_session_env();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[vukd] scrubbed leaky claude session env: CLAUDECODE\n"
            "[vukd] scrubbed leaky claude session env: CLAUDE_CODE_SSE_PORT\n");
  EXPECT_EQ(std::getenv("CLAUDECODE"), nullptr);
  EXPECT_EQ(std::getenv("CLAUDE_CODE_SSE_PORT"), nullptr);
}

TEST(SessionScrub, HudPort) {
  EXPECT_EQ(vukd::hud_port_of(std::nullopt), 8642);
  EXPECT_EQ(vukd::hud_port_of("70000"), 8642);
  EXPECT_EQ(vukd::hud_port_of("+9000"), 9000);
  EXPECT_EQ(vukd::hud_port_of("9000 "), 8642);
  EXPECT_EQ(vukd::hud_port_of("+"), 8642);
  EXPECT_EQ(vukd::hud_port_of("65535"), 65535);
}

TEST(SessionScrub, OfficeBridgeDecision) {
  vuk::test::TempDir dir;
  const std::string dept = "\\\\.\\pipe\\vuk-dept-sales";
  const std::string base = "\\\\.\\pipe\\vuk";
  {
    vuk::test::ScopedEnv env({{"VUK_NO_OFFICE_BRIDGE", "true"}, {"ZARKU_NO_OFFICE_BRIDGE", std::nullopt},
                              {"VUK_OFFICE_BRIDGE_ANY_OWNER", std::nullopt}, {"VUK_PACK_DIR", dir.path().string()}});
    auto plan = vukd::plan_office_bridge(base);
    EXPECT_FALSE(plan.skip_line);
    EXPECT_FALSE(plan.script);  // no script in the pack: nothing to start, nothing said
    EXPECT_EQ(vukd::plan_office_bridge(dept).skip_line, "[vukd] office-bridge skipped (dept daemon)");
  }
  {
    vuk::test::ScopedEnv env({{"VUK_NO_OFFICE_BRIDGE", std::nullopt}, {"ZARKU_NO_OFFICE_BRIDGE", "1"}});
    EXPECT_EQ(vukd::plan_office_bridge(base).skip_line, "[vukd] office-bridge skipped (VUK_NO_OFFICE_BRIDGE=1)");
  }
  {
    std::filesystem::create_directories(dir / "bin");
    std::ofstream(dir / "bin" / "zarku_hud_bridge.py") << "";
    vuk::test::ScopedEnv env({{"VUK_NO_OFFICE_BRIDGE", std::nullopt}, {"ZARKU_NO_OFFICE_BRIDGE", std::nullopt},
                              {"VUK_OFFICE_BRIDGE_ANY_OWNER", "1"}, {"VUK_PACK_DIR", dir.path().string()},
                              {"HUD_PORT", "+9001"}});
    auto plan = vukd::plan_office_bridge(dept);
    EXPECT_FALSE(plan.skip_line);
    EXPECT_EQ(plan.script, dir / "bin" / "zarku_hud_bridge.py");
    EXPECT_EQ(plan.port, 9001);
    EXPECT_TRUE(plan.any_owner);
  }
}

}  // namespace
