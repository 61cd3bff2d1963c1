#include "handlers_surface.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/scoped_env.hpp"

namespace {

using vukd::ReapInputs;
using Env = std::map<std::string, std::optional<std::string>>;

ReapInputs reapable() {
  ReapInputs in;
  in.caller_role = "master";
  in.exited = true;
  in.exit_age_secs = 100;
  return in;
}

TEST(ReapEligibility, ReasonsInOrder) {
  vuk::test::ScopedEnv env(Env{{"VUK_REAP_EXITED_GRACE_SECS", std::nullopt},
                               {"VUK_REAP_EXITED_NONROLE_GRACE_SECS", std::nullopt}});
  struct Case {
    std::function<void(ReapInputs&)> change;
    std::optional<std::string> reason;
  } cases[] = {
      {[](ReapInputs&) {}, std::nullopt},
      {[](ReapInputs& i) { i.caller_role.reset(); }, "caller_role_forbidden"},
      {[](ReapInputs& i) { i.caller_role = "master-2"; }, "caller_role_forbidden"},
      {[](ReapInputs& i) { i.caller_role = "worker"; }, "caller_role_forbidden"},
      {[](ReapInputs& i) { i.caller_role = "cso-audit"; }, std::nullopt},
      {[](ReapInputs& i) { i.exited = false; }, "active_surface"},
      {[](ReapInputs& i) { i.tree_processes = 1; i.queued = 3; }, "agent_still_alive"},
      {[](ReapInputs& i) { i.agent_seen_alive = true; }, "agent_still_alive"},
      {[](ReapInputs& i) { i.registered_live = 1; }, "agent_still_alive"},
      {[](ReapInputs& i) { i.queued = 1; }, "queue_not_empty"},
      {[](ReapInputs& i) { i.daemon_ancestor = true; }, "daemon_ancestor"},
      {[](ReapInputs& i) { i.exit_age_secs.reset(); }, "grace_not_elapsed"},
      {[](ReapInputs& i) { i.has_role = true; i.exit_age_secs = 59; }, "grace_not_elapsed"},
      {[](ReapInputs& i) { i.has_role = true; i.exit_age_secs = 60; }, std::nullopt},
      {[](ReapInputs& i) { i.exit_age_secs = 9; }, "grace_not_elapsed"},
      {[](ReapInputs& i) { i.exit_age_secs = 10; }, std::nullopt},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    auto in = reapable();
    cases[k].change(in);
    EXPECT_EQ(vukd::reap_eligibility(in), cases[k].reason) << "case " << k;
  }
}

TEST(ReapEligibility, GraceFromTheEnvironment) {
  vuk::test::ScopedEnv env(Env{{"VUK_REAP_EXITED_GRACE_SECS", "0"}});
  auto in = reapable();
  in.has_role = true;
  in.exit_age_secs = 0;
  EXPECT_EQ(vukd::reap_eligibility(in), std::nullopt);
}

TEST(ReapEligibility, DaemonAncestry) {
  std::map<std::uint32_t, vuk::ProcessEntry> table = {
      {100, {100, 1, 0}}, {200, {200, 100, 0}}, {300, {300, 200, 0}}, {400, {400, 1, 0}}};
  EXPECT_TRUE(vukd::daemon_descends_from(200, 300, table));
  EXPECT_TRUE(vukd::daemon_descends_from(300, 300, table));
  EXPECT_FALSE(vukd::daemon_descends_from(400, 300, table));
  EXPECT_TRUE(vukd::daemon_descends_from(400, 999, table));  // the daemon is not in the table
}

TEST(SpawnFailure, BusyAllocatorHasItsOwnCodeAndEvent) {
  vukd::EventBus bus(std::nullopt);
  auto sub = bus.subscribe();
  auto busy = vukd::report_spawn_failure(bus, 1, "pty allocator busy");
  EXPECT_EQ(busy["error"], nlohmann::json({{"code", "pty_allocator_busy"}, {"message", "pty allocator busy"}}));
  auto ev = sub->try_next();
  ASSERT_TRUE(ev);
  auto& e = std::get<vukd::DaemonEvent>(*ev);
  EXPECT_EQ(e["name"], "surface.pty_allocator_busy");
  EXPECT_EQ(e["payload"], nlohmann::json({{"reason", "pty_allocator_busy"}, {"wait_limit_ms", 5000}}));
  auto other = vukd::report_spawn_failure(bus, 1, "pty_allocator_busy");
  EXPECT_EQ(other["error"]["code"], "spawn_failed");
  EXPECT_FALSE(sub->try_next());
}

TEST(CloseCause, OnlyTheExactStringReap) {
  EXPECT_TRUE(vukd::close_cause_is_reap({{"cause", "reap"}}));
  EXPECT_FALSE(vukd::close_cause_is_reap({{"cause", "Reap"}}));
  EXPECT_FALSE(vukd::close_cause_is_reap({{"cause", true}}));
  EXPECT_FALSE(vukd::close_cause_is_reap(nlohmann::json::array()));
}

}  // namespace
