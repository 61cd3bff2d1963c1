// Surface lookups, the gate-pending record, the pending-input model and the token record.
#include "surfaces.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/scoped_env.hpp"
#include "support/test_env.hpp"

namespace {

TEST(Surfaces, LookupKeepsTheSurfaceAlive) {
  vuk::test::TempDir dir;
  vukd::Daemon d("\\\\.\\pipe\\vuk", dir.path());
  auto s = std::make_shared<vukd::Surface>();
  s->id = 4;
  d.surfaces[4] = s;
  EXPECT_EQ(vukd::get_surface(d, 4), s);
  EXPECT_EQ(vukd::get_surface(d, 5), nullptr);
}

TEST(Surfaces, AgentLiveness) {
  using vukd::SeatState;
  struct Case {
    bool exited, child, closing;
    SeatState seat;
    bool live;
  };
  const std::vector<Case> cases = {
      {false, true, false, SeatState::Unknown, true},  {false, true, false, SeatState::Occupied, true},
      {false, true, false, SeatState::Empty, false},   {true, true, false, SeatState::Occupied, false},
      {false, false, false, SeatState::Occupied, false}, {false, true, true, SeatState::Occupied, false},
  };
  for (const auto& c : cases) {
    vukd::Surface s;
    s.exited = c.exited;
    if (c.child) s.child = 1234;
    s.closing = c.closing;
    s.seat_state = c.seat;
    EXPECT_EQ(vukd::surface_agent_live(s), c.live);
  }
}

TEST(Surfaces, GatePendingTurnsStaleAfterHalfAnHour) {
  vuk::test::ScopedEnv env({{"VUK_BOOT_GATES", std::nullopt},
                            {"VUK_GATE_PENDING", std::nullopt},
                            {"VUK_GATE_PENDING_CLOSE", std::nullopt}});
  vukd::Surface s;
  EXPECT_TRUE(vukd::surface_gate_pending(s, 5000).is_null());
  s.gate_pending = {"first_run_theme", std::nullopt, "press enter", 1000.0};
  EXPECT_EQ(vukd::surface_gate_pending(s, 2800.0),
            nlohmann::json({{"gate", "first_run_theme"}, {"since", 1000.0}, {"followup", "press enter"}}));
  EXPECT_EQ(vukd::surface_gate_pending(s, 2801.0)["gate"], "gate_pending_stale");
  EXPECT_EQ(vukd::surface_gate_pending(s, 2801.0)["since"], 1000.0);
  vuk::test::ScopedEnv off({{"VUK_GATE_PENDING", std::optional<std::string>("0")}});
  EXPECT_TRUE(vukd::surface_gate_pending(s, 2800.0).is_null());
}

TEST(Surfaces, PendingInputModel) {
  EXPECT_EQ(vukd::pending_input_model_of(" V3 "), "v3");
  EXPECT_EQ(vukd::pending_input_model_of("v3"), "v3");
  for (const char* v : {"v4", "3", "", "v 3"}) EXPECT_EQ(vukd::pending_input_model_of(std::string(v)), "v2") << v;
  EXPECT_EQ(vukd::pending_input_model_of(std::nullopt), "v2");
}

TEST(Surfaces, TokenRecordIsFreshRandomHex) {
  auto a = vukd::fresh_token_record();
  auto b = vukd::fresh_token_record();
  ASSERT_TRUE(a.token && b.token);
  EXPECT_TRUE(std::regex_match(*a.token, std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(a.short_token, a.token->substr(0, 16));
  EXPECT_NE(*a.token, *b.token);
}

}  // namespace
