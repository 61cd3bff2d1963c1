#include "health_rules.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vukd::HealthNow;
using vukd::HealthRules;
using vukd::HealthSeat;
using vukd::HealthTarget;

const vukd::MonoTime kT0 = vukd::MonoTime{} + 10'000s;
constexpr double kWall0 = 1'700'000'000.0;

HealthNow at(double secs) {
  return {kT0 + std::chrono::duration_cast<vukd::MonoClock::duration>(std::chrono::duration<double>(secs)),
          kWall0 + secs};
}

struct Rig {
  vukd::EventBus bus{std::nullopt};
  std::unique_ptr<vukd::EventSubscription> sub = bus.subscribe();
  HealthRules health;
  HealthSeat seat;
  std::size_t inflight = 0;

  void run(const std::vector<std::string>& lines, double secs, std::uint64_t surface = 1) {
    HealthTarget t{surface, seat, false, [this] { return inflight; }};
    vukd::run_health_rules(health, bus, t, lines, at(secs));
  }
  std::vector<nlohmann::json> events() {
    std::vector<nlohmann::json> out;
    while (auto item = sub->try_next())
      if (auto* e = std::get_if<vukd::DaemonEvent>(&*item)) out.push_back(*e);
    return out;
  }
  std::vector<nlohmann::json> named(const std::string& name) {
    std::vector<nlohmann::json> out;
    for (auto& e : events())
      if (e["name"] == name) out.push_back(e);
    return out;
  }
  std::uint64_t suppressed(const std::string& rule, const std::string& reason) {
    auto key = std::make_pair(rule, reason);
    return health.suppressed.count(key) ? health.suppressed[key] : 0;
  }
};

TEST(HealthRules, BuiltinsCompileInOrder) {
  auto rules = vukd::builtin_health_rules();
  std::vector<std::string> names;
  for (auto& r : rules) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"not_logged_in", "auth_401", "token_expired",
                                             "login_required", "rate_limited"}));
}

TEST(HealthRules, ScreeningTable) {
  auto rules = vukd::builtin_health_rules();
  struct Case {
    std::string line;
    std::string rule;  // the rule expected to match first
    std::optional<std::string> reason;
  } cases[] = {
      {"Error: 401 Unauthorized", "auth_401", std::nullopt},
      {"he said \"not logged in\" earlier", "not_logged_in", "quoted-mention"},
      {"{\"status\": \"not logged in\"}", "not_logged_in", std::nullopt},
      {"event health.alert fired: not logged in", "not_logged_in", "alert-machinery-token"},
      {"rule=x not logged in", "not_logged_in", "alert-machinery-token"},
      {"rate_limited but token expired", "token_expired", "rule-name-mention"},
      {"오늘 작업 중에 계속 이런 문제가 발생했습니다 token expired 라고", "token_expired",
       "narration-prose"},
      {"HTTP 429 from upstream", "rate_limited", std::nullopt},
      {"«not logged in»", "not_logged_in", "quoted-mention"},
  };
  for (const auto& c : cases) {
    const vukd::HealthRule* rule = nullptr;
    for (auto& r : rules)
      if (r.name == c.rule) rule = &r;
    ASSERT_NE(rule, nullptr);
    auto m = rule->pattern.find(c.line);
    ASSERT_TRUE(m) << c.line;
    EXPECT_EQ(vukd::screen_health_match(c.line, m->start, m->end, rules, 8), c.reason) << c.line;
  }
  // With the narration test off, the Korean line is a symptom.
  std::string ko = "오늘 작업 중에 계속 이런 문제가 발생했습니다 token expired 라고";
  auto m = rules[2].pattern.find(ko);
  EXPECT_EQ(vukd::screen_health_match(ko, m->start, m->end, rules, 0), std::nullopt);
}

TEST(HealthRules, NarrationMinimumFromEnvironmentText) {
  EXPECT_EQ(vukd::parse_narration_cjk_min(std::nullopt), 8u);
  EXPECT_EQ(vukd::parse_narration_cjk_min("0"), 0u);
  EXPECT_EQ(vukd::parse_narration_cjk_min("+12"), 12u);
  EXPECT_EQ(vukd::parse_narration_cjk_min("+"), 8u);
  EXPECT_EQ(vukd::parse_narration_cjk_min("abc"), 8u);
  EXPECT_EQ(vukd::parse_narration_cjk_min("99999999999999999999999"), 8u);
}

TEST(HealthRules, MaskingPassesAndCut) {
  auto one = [](const char* p) {
    std::vector<vukd::HealthRule> v;
    v.push_back(*vukd::default_health_rule("r", p));
    return v;
  };
  EXPECT_EQ(vukd::mask_health_line(std::string(300, 'x'), one("y")), std::string(200, 'x'));
  EXPECT_EQ(vukd::mask_health_line("a 401 b 401 c 401", one("401")),
            "a \xe2\x80\xb9health-rule\xe2\x80\xba b \xe2\x80\xb9health-rule\xe2\x80\xba c "
            "\xe2\x80\xb9health-rule\xe2\x80\xba");
  std::string many;
  for (int i = 0; i < 9; ++i) many += "401 ";
  EXPECT_EQ(vukd::mask_health_line(many, one("401")), std::string(vukd::kHealthMask));
  EXPECT_EQ(vukd::mask_health_line("x health y", one("health")), std::string(vukd::kHealthMask));
  EXPECT_EQ(vukd::mask_health_line("abc", one("health")), "abc");
  EXPECT_FALSE(vukd::default_health_rule("bad", "(").has_value());
  EXPECT_EQ(vukd::count_wide_chars("abc 한국어 def"), 3u);
}

TEST(HealthRules, AlertIsRateLimitedPerSurfaceAndRule) {
  Rig rig;
  for (int i = 0; i < 5; ++i) rig.run({"Error: 401 Unauthorized"}, i * 2.0);
  EXPECT_EQ(rig.named("health.alert").size(), 1u);
  rig.run({"Error: 401 Unauthorized"}, 8.0, /*surface=*/2);  // another pane alerts on its own
  rig.run({"Error: 401 Unauthorized"}, 29.5);                 // 29 whole seconds: still quiet
  rig.run({"Error: 401 Unauthorized"}, 30.0);
  auto alerts = rig.named("health.alert");
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0]["surface_id"], 2);
  EXPECT_EQ(alerts[1]["payload"]["rule"], "auth_401");
  // The greedy ".*" of the rule stops at the last "auth": the rest of the word stays.
  EXPECT_EQ(alerts[1]["payload"]["line"], "Error: \xe2\x80\xb9health-rule\xe2\x80\xbaorized");
  EXPECT_EQ(alerts[1]["payload"]["evidence_kind"], "terminal_pattern");
  EXPECT_EQ(alerts[1]["category"], "health");
}

TEST(HealthRules, EchoOfDaemonWriteIsIgnoredForUnderTwoSeconds) {
  Rig rig;
  rig.seat.last_daemon_write_at = at(0).mono;
  rig.run({"Error: 401 Unauthorized"}, 1.9);
  EXPECT_TRUE(rig.named("health.alert").empty());
  EXPECT_TRUE(rig.health.recent.empty());
  rig.run({"Error: 401 Unauthorized"}, 2.0);
  EXPECT_EQ(rig.named("health.alert").size(), 1u);
}

TEST(HealthRules, RepaintBatchIsIgnored) {
  Rig rig;
  HealthTarget t{1, rig.seat, true, {}};
  vukd::run_health_rules(rig.health, rig.bus, t, {"Error: 401 Unauthorized"}, at(0));
  EXPECT_TRUE(rig.events().empty());
}

TEST(HealthRules, SuppressedMatchesAreCountedAndObserved) {
  Rig rig;
  rig.run({"health.alert not logged in", "he said \"not logged in\" here"}, 0);
  EXPECT_EQ(rig.suppressed("not_logged_in", "alert-machinery-token"), 1u);
  EXPECT_EQ(rig.suppressed("not_logged_in", "quoted-mention"), 1u);
  ASSERT_EQ(rig.health.recent.size(), 1u);  // the machinery line leaves no observation
  EXPECT_EQ(rig.health.recent[0]["discourse"], "quoted-mention");
  EXPECT_EQ(rig.health.recent[0]["masked"], true);
  EXPECT_TRUE(rig.named("health.alert").empty());
}

TEST(HealthRules, ObservationEvictionPrefersSetAside) {
  Rig rig;
  for (int i = 0; i < 50; ++i) {
    nlohmann::json o = {{"discourse", i == 2 ? nlohmann::json("quoted-mention") : nlohmann::json()},
                        {"n", i}};
    rig.health.recent.push_back(o);
  }
  rig.run({"Error: 401 Unauthorized"}, 0);
  ASSERT_EQ(rig.health.recent.size(), 50u);
  EXPECT_EQ(rig.health.recent[2]["n"], 3);  // the set-aside third went
  rig.run({"HTTP 429 from upstream"}, 1);
  EXPECT_EQ(rig.health.recent[0]["n"], 1);  // now all accepted: the oldest went
}

TEST(HealthRules, LineMatchingTwoRulesIsScreenedPerRule) {
  Rig rig;
  rig.run({"401 unauthorized: token expired"}, 0);
  auto alerts = rig.named("health.alert");
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0]["payload"]["rule"], "auth_401");
  EXPECT_EQ(alerts[1]["payload"]["rule"], "token_expired");
}

TEST(HealthRules, PauseQueueActionAfterThreshold) {
  Rig rig;
  auto rule = *vukd::default_health_rule("quota", "quota gone");
  rule.action = "pause-queue";
  rule.threshold = 3;
  rule.pause_secs = 300;
  ASSERT_TRUE(rig.health.upsert_rule(rule));
  rig.run({"quota gone"}, 0);
  rig.run({"quota gone"}, 5);
  EXPECT_TRUE(rig.named("health.action").empty());
  EXPECT_FALSE(rig.seat.health_pause_until);
  rig.inflight = 2;
  rig.run({"quota gone"}, 9);
  auto evs = rig.events();
  std::vector<std::string> names;
  for (auto& e : evs) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"queue.inject_uncancellable", "health.action"}));
  EXPECT_EQ(evs[1]["payload"]["matches_in_window"], 3);
  EXPECT_EQ(evs[0]["payload"]["entries"], 2);
  EXPECT_EQ(*rig.seat.health_pause_until, at(9).mono + 300s);
  rig.inflight = 0;
  rig.run({"quota gone"}, 19);
  auto act = rig.named("health.action");
  ASSERT_EQ(act.size(), 1u);
  EXPECT_EQ(act[0]["payload"]["matches_in_window"], 4);
  EXPECT_EQ(*rig.seat.health_pause_until, at(19).mono + 300s);
}

TEST(HealthRules, WindowIsSixtySecondsAndActionlessRulesKeepNoTimes) {
  Rig rig;
  auto rule = *vukd::default_health_rule("quota", "quota gone");
  rule.action = "pause-queue";
  rule.threshold = 2;
  rig.health.upsert_rule(rule);
  rig.run({"quota gone"}, 0);
  rig.run({"quota gone"}, 61);
  EXPECT_TRUE(rig.named("health.action").empty());
  rig.run({"Error: 401 Unauthorized"}, 62);
  EXPECT_EQ(rig.health.hit_windows.count({1, "auth_401"}), 0u);
  rig.health.forget_surface(1);
  EXPECT_TRUE(rig.health.hit_windows.empty());
  EXPECT_TRUE(rig.health.alert_last.empty());
}

TEST(HealthRules, UpsertLimits) {
  HealthRules h;
  auto r = *vukd::default_health_rule("auth_401", "x");
  r.threshold = 0;
  r.pause_secs = 99'999;
  ASSERT_TRUE(h.upsert_rule(r));
  EXPECT_EQ(h.rules.size(), 5u);
  EXPECT_EQ(h.rules[1].pattern.source(), "x");
  EXPECT_EQ(h.rules[1].threshold, 1u);
  EXPECT_EQ(h.rules[1].pause_secs, 3600u);
  for (int i = 0; h.rules.size() < HealthRules::kMaxRules; ++i)
    ASSERT_TRUE(h.upsert_rule(*vukd::default_health_rule("r" + std::to_string(i), "x")));
  EXPECT_FALSE(h.upsert_rule(*vukd::default_health_rule("one-too-many", "x")));
}

TEST(HealthRules, ClientRuleCannotStallTheBatch) {
  Rig rig;
  rig.health.upsert_rule(*vukd::default_health_rule("evil", "(a+)+$"));
  auto t0 = std::chrono::steady_clock::now();
  rig.run({std::string(5000, 'a') + "!", "Error: 401 Unauthorized"}, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_EQ(rig.named("health.alert").size(), 1u);
}

}  // namespace
