// The event stream in-process: acknowledgement, resume and gaps, filters, heartbeats, lag.
#include "event_stream.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "serve_fixture.hpp"
#include "support/wait.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using vukd::ConnectionContext;
using vukd::test::ServeFixture;

namespace {

TEST(EventStream, ResumePointForms) {
  struct Case {
    json params;
    std::optional<std::uint64_t> want;
  };
  const std::vector<Case> cases = {
      {{{"after_seq", 42}}, 42},       {{{"after_seq", "42"}}, 42},    {{{"after_seq", "+42"}}, 42},
      {{{"after_seq", -1}}, {}},       {{{"after_seq", 4.5}}, {}},     {{{"after_seq", "x"}}, {}},
      {{{"after_seq", "18446744073709551616"}}, {}}, {{{"after_seq", "18446744073709551615"}}, UINT64_MAX},
      {{{"after_seq", "+"}}, {}},      {{{"after_seq", nullptr}}, {}}, {json::array({1}), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(vukd::read_after_seq(c.params), c.want) << c.params;
}

TEST(EventStream, Filters) {
  json ev = {{"name", "surface.created"}, {"category", "surface"}};
  EXPECT_TRUE(vukd::event_matches_filter(ev, {}, {}));
  EXPECT_TRUE(vukd::event_matches_filter(ev, {"surface.created"}, {}));
  EXPECT_FALSE(vukd::event_matches_filter(ev, {"Surface.created"}, {}));
  EXPECT_FALSE(vukd::event_matches_filter(ev, {"surface.created"}, {"system"}));
  EXPECT_TRUE(vukd::event_matches_filter(ev, {"x", "surface.created"}, {"surface"}));
  EXPECT_FALSE(vukd::event_matches_filter(json::object(), {"x"}, {}));
}

TEST(EventStream, AcknowledgementWithoutResumePoint) {
  ServeFixture f;
  f.daemon->events.emit_event("a.one", "system", std::nullopt, json::object());
  auto order = vukd::events_stream_outcome(*f.daemon, {{"names", "x"}, {"categories", json::array({1, "system"})}});
  EXPECT_FALSE(order.after_seq);
  EXPECT_TRUE(order.names.empty());
  EXPECT_EQ(order.categories, std::vector<std::string>{"system"});
  EXPECT_EQ(order.ack, json({{"type", "ack"}, {"ok", true}, {"latest_seq", 1}, {"heartbeat_interval_seconds", 15},
                             {"resume", {{"after_seq", nullptr}, {"oldest_seq", 1}, {"latest_seq", 1},
                                         {"next_seq", 2}, {"gap", false}}}}));
}

TEST(EventStream, LiveEventsFilteredWithHeartbeats) {
  ServeFixture f;
  ConnectionContext ctx;
  ctx.heartbeat = 300ms;
  auto c = f.connect(ctx);
  c.send("{\"id\":1,\"method\":\"events.stream\",\"params\":{\"names\":[\"want.this\"]}}\n");
  auto ack = c.json();
  ASSERT_EQ(ack["type"], "ack");
  EXPECT_EQ(ack["_pv"], 1);
  f.daemon->events.emit_event("other.thing", "system", std::nullopt, json::object());
  f.daemon->events.emit_event("want.this", "surface", 7, {{"k", 1}});
  auto ev = c.json();
  while (ev["type"] == "heartbeat") ev = c.json();  // a slow machine may beat first
  EXPECT_EQ(ev["name"], "want.this");
  EXPECT_EQ(ev["surface_id"], 7);
  EXPECT_EQ(ev["seq"], 2);
  EXPECT_EQ(ev["payload"], json({{"k", 1}}));
  auto beat = c.json(3s);
  EXPECT_EQ(beat["type"], "heartbeat");
  EXPECT_EQ(beat["latest_seq"], 2);
}

TEST(EventStream, ResumeAfterEvictionReportsTheGapThenReplays) {
  ServeFixture f;
  for (int i = 0; i < 5000; ++i) f.daemon->events.emit_event("e.n", "system", std::nullopt, {{"i", i}});
  auto c = f.connect({});
  c.send("{\"method\":\"events.stream\",\"params\":{\"after_seq\":5}}\n");
  auto ack = c.json();
  EXPECT_EQ(ack["resume"]["gap"], true);
  EXPECT_EQ(ack["resume"]["oldest_seq"], 905);
  auto gap = c.json();
  EXPECT_EQ(gap, json({{"_flen", gap["_flen"]}, {"_pv", 1}, {"type", "error"}, {"ok", false},
                       {"error", {{"code", "replay_gap"},
                                  {"message", "events 6..=904 no longer available (ring evicted or daemon restarted)"}}}}));
  for (std::uint64_t seq = 905; seq <= 5000; ++seq) ASSERT_EQ(c.json()["seq"], seq);
  // Resuming at the latest number: no gap, no replay, only what comes next.
  auto r = f.connect({});
  r.send("{\"method\":\"events.stream\",\"params\":{\"after_seq\":\"5000\"}}\n");
  EXPECT_EQ(r.json()["resume"]["gap"], false);
  f.daemon->events.emit_event("e.next", "system", std::nullopt, json::object());
  EXPECT_EQ(r.json()["seq"], 5001);
}

TEST(EventStream, SlowReaderIsToldHowManyEventsItLost) {
  ServeFixture f;
  auto c = f.connect({});
  c.send("{\"method\":\"events.stream\"}\n");
  ASSERT_EQ(c.json()["type"], "ack");
  const std::string pad(200, 'p');
  for (int i = 0; i < 20000; ++i) f.daemon->events.emit_event("e.n", "system", std::nullopt, {{"pad", pad}});
  std::uint64_t last = 0;
  bool lagged = false;
  for (;;) {
    auto frame = c.json();
    if (frame["type"] == "error") {
      EXPECT_EQ(frame["error"]["code"], "slow_consumer");
      EXPECT_TRUE(std::regex_match(frame["error"]["message"].get<std::string>(), std::regex("dropped [1-9][0-9]* events")));
      lagged = true;
      continue;
    }
    auto seq = frame["seq"].get<std::uint64_t>();
    EXPECT_GT(seq, last);
    last = seq;
    if (seq == 20000) break;
  }
  EXPECT_TRUE(lagged);
}

}  // namespace
