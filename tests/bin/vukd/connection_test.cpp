// The connection loop in-process: limits, permits, failed dispatches and stalled writers.
#include "connection.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "inflight.hpp"
#include "permits.hpp"
#include "serve_fixture.hpp"
#include "support/wait.hpp"
#include "wire.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using vukd::ConnectionContext;
using vukd::test::PairClient;
using vukd::test::ServeFixture;

namespace {

TEST(ConnLimits, ParsedFromTheVariable) {
  struct Case {
    std::optional<std::string> value;
    std::optional<long> first_line;
    std::optional<long> write_stall;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 60, 30}, {"0", std::nullopt, std::nullopt}, {"5", 5, 10}, {"3", 3, 10},
      {"-1", 60, 30},         {"abc", 60, 30},                   {"1234567890123456789012345", 60, 30},
      {"100000", 86400, 86400}, {"+7", 7, 10},                   {" 40 ", 40, 40},
      {"+", 60, 30},          {"-", 60, 30},                     {"", 60, 30},
  };
  for (const auto& c : cases) {
    auto fl = vukd::parse_conn_limit(c.value, 60, 0);
    auto ws = vukd::parse_conn_limit(c.value, 30, 10);
    EXPECT_EQ(fl ? std::optional<long>(fl->count()) : std::nullopt, c.first_line) << c.value.value_or("<unset>");
    EXPECT_EQ(ws ? std::optional<long>(ws->count()) : std::nullopt, c.write_stall) << c.value.value_or("<unset>");
  }
}

TEST(ConnLimits, StallWarningsThinOut) {
  std::vector<std::uint64_t> warned;
  for (std::uint64_t n = 1; n <= 20; ++n)
    if (vukd::stall_warning_due(n)) warned.push_back(n);
  EXPECT_EQ(warned, (std::vector<std::uint64_t>{1, 2, 3, 4, 8, 16}));
}

TEST(InflightRequests, GuardsRemoveTheirOwnEntry) {
  vukd::InflightRequests reg;
  auto t0 = std::chrono::steady_clock::now();
  auto a = reg.add(t0 + 1s);
  auto b = reg.add(t0);
  auto c = reg.add(t0 + 2s);
  EXPECT_EQ(reg.oldest(), t0);
  b.release();
  EXPECT_EQ(reg.oldest(), t0 + 1s);
  vukd::InflightGuard moved = std::move(a);
  EXPECT_EQ(reg.size(), 2u);
  moved = vukd::InflightGuard();
  EXPECT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg.oldest(), t0 + 2s);
}

TEST(Connection, PrepareRequestSkipsBlankAndRefusesUnterminated) {
  vukd::InflightRequests reg;
  EXPECT_EQ(vukd::prepare_request(" \r\t", reg.add(), false).kind, vukd::PreparedLine::Skip);
  EXPECT_EQ(reg.size(), 0u);
  auto p = vukd::prepare_request("{\"id\":1,\"method\":\"system.ping\"}", reg.add(), true);
  ASSERT_EQ(p.kind, vukd::PreparedLine::Immediate);
  EXPECT_EQ(p.response, vuk::wire::rpc_error(nullptr, "parse_error",
                                            "request line not terminated by a newline before EOF; not executed"));
  auto run = vukd::prepare_request("  {\"method\":\"x.y\",\"id\":2}\r", reg.add(), false);
  ASSERT_EQ(run.kind, vukd::PreparedLine::Run);
  EXPECT_EQ(run.request.method, "x.y");
  EXPECT_EQ(reg.size(), 1u);  // the run keeps its registry entry
}

// A dispatcher whose slow method blocks until released.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> running{0};
  vukd::Dispatcher dispatcher() {
    return [this](const std::shared_ptr<vukd::Daemon>& d, vukd::Request r, std::optional<std::uint32_t> pid) {
      if (r.method == "test.slow") {
        ++running;
        std::unique_lock lk(mu);
        cv.wait(lk, [this] { return open; });
        return vukd::DispatchOutcome(vukd::Reply{vuk::wire::rpc_ok(r.id, "slow done")});
      }
      if (r.method == "test.fail") throw std::runtime_error("boom");
      return vukd::run_request_blocking(d, std::move(r), pid);
    };
  }
  void release() {
    {
      std::lock_guard lk(mu);
      open = true;
    }
    cv.notify_all();
  }
};

TEST(Connection, PingAnswersWhileEveryPermitIsTaken) {
  ServeFixture f;
  Gate gate;
  ConnectionContext ctx;
  ctx.dispatch = gate.dispatcher();
  std::vector<PairClient> slow;
  for (int i = 0; i < 128; ++i) {
    slow.push_back(f.connect(ctx));
    slow.back().send(json({{"id", i}, {"method", "test.slow"}}).dump() + "\n");
  }
  ASSERT_TRUE(vuk::test::eventually([&] { return gate.running == 128; }));
  EXPECT_EQ(vukd::dispatch_permits().available(), 0u);

  auto waiting = f.connect(ctx);
  waiting.send("{\"id\":\"w\",\"method\":\"test.slow\"}\n");
  auto pinger = f.connect(ctx);
  pinger.send("{\"id\":\"p\",\"method\":\"system.ping\"}\n");
  auto pong = pinger.json(2s);
  EXPECT_EQ(pong["result"], "pong");
  EXPECT_FALSE(waiting.line(200ms)) << "a request beyond the permits must wait";
  EXPECT_EQ(gate.running, 128);

  gate.release();
  for (int i = 0; i < 128; ++i) EXPECT_EQ(slow[static_cast<std::size_t>(i)].json()["id"], i);
  EXPECT_EQ(waiting.json()["result"], "slow done");
  EXPECT_TRUE(vuk::test::eventually([] { return vukd::dispatch_permits().available() == 128; }));
}

TEST(Connection, FailedDispatchIsAnInternalErrorAndTheConnectionGoesOn) {
  ServeFixture f;
  Gate gate;
  ConnectionContext ctx;
  ctx.dispatch = gate.dispatcher();
  auto c = f.connect(ctx);
  c.send("{\"id\":5,\"method\":\"test.fail\"}\n{\"id\":6,\"method\":\"system.ping\"}\n");
  EXPECT_EQ(c.json()["error"], json({{"code", "internal_error"}, {"message", "dispatch task failed: boom"}}));
  EXPECT_EQ(c.json()["id"], 6);
  EXPECT_EQ(vukd::dispatch_permits().available(), 128u);
  EXPECT_EQ(f.daemon->inflight_requests.size(), 0u);
}

TEST(Connection, ReaderThatStopsReadingIsCutOffAfterTheStallLimit) {
  ServeFixture f;
  ConnectionContext ctx;
  ctx.write_stall = std::chrono::seconds(1);
  const std::string big(6u << 20, 'z');  // under the reply cap, over any socket buffer
  ctx.dispatch = [&](const std::shared_ptr<vukd::Daemon>&, vukd::Request r, std::optional<std::uint32_t>) {
    return vukd::DispatchOutcome(vukd::Reply{vuk::wire::rpc_ok(r.id, big)});
  };
  auto stalled = f.connect(ctx);
  auto other = f.connect(ctx);
  stalled.send("{\"id\":1,\"method\":\"test.big\"}\n");
  // The stalled client blocks only itself.
  other.send("{\"id\":2,\"method\":\"system.ping\"}\n");
  EXPECT_EQ(other.json()["id"], 2);
  auto t0 = std::chrono::steady_clock::now();
  // Read nothing for longer than the limit, then see what arrived.
  std::this_thread::sleep_for(1500ms);
  std::size_t got = 0;
  ASSERT_TRUE(stalled.drained_to_close(5s, &got));
  EXPECT_LT(got, big.size()) << "the reply was abandoned, not completed";
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1s);
}

TEST(Connection, SilentConnectionClosesAfterTheFirstLineLimitButBlankLinesDoNotCount) {
  ServeFixture f;
  ConnectionContext ctx;
  ctx.first_line = std::chrono::seconds(1);
  auto blank = f.connect(ctx);
  auto spoke = f.connect(ctx);
  ConnectionContext never;
  never.first_line = std::nullopt;
  auto unlimited = f.connect(never);
  blank.send("\n\r\n");
  spoke.send("{\"id\":1,\"method\":\"system.ping\"}\n");
  EXPECT_EQ(spoke.json()["result"], "pong");
  EXPECT_TRUE(blank.drained_to_close(5s));
  spoke.send("{\"id\":2,\"method\":\"system.ping\"}\n");
  EXPECT_EQ(spoke.json()["id"], 2);
  unlimited.send("{\"id\":3,\"method\":\"system.ping\"}\n");
  EXPECT_EQ(unlimited.json()["id"], 3);
}

}  // namespace
