#include "events.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/test_env.hpp"

namespace vukd {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

std::uint64_t seq(const DaemonEvent& e) { return e["seq"].get<std::uint64_t>(); }

TEST(EventBus, EventHasExactlyItsMembers) {
  EventBus bus(std::nullopt, [] { return std::chrono::system_clock::time_point(std::chrono::microseconds(1'700'000'000'123'456)); });
  bus.emit_event("surface.created", "surface", 7, json{{"b", 1}, {"a", 2}});
  bus.emit_event("daemon.started", "system", std::nullopt, json{{"pid", 1}});
  auto evs = bus.recent_events(2);
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0].dump(),
            R"({"category":"surface","name":"surface.created","payload":{"a":2,"b":1},"seq":1,"surface_id":7,)"
            R"("timestamp":1700000000.123456,"type":"event"})");
  EXPECT_TRUE(evs[1]["surface_id"].is_null());
  EXPECT_TRUE(evs[1].contains("surface_id"));
}

TEST(EventBus, TimestampBeforeEpochIsZero) {
  EventBus bus(std::nullopt, [] { return std::chrono::system_clock::time_point(std::chrono::seconds(-5)); });
  bus.emit_event("x", "info", std::nullopt, json::object());
  EXPECT_EQ(bus.recent_events(1)[0]["timestamp"], 0.0);
}

TEST(EventBus, SequenceReservedInBlocksAndSurvivesRestart) {
  vuk::test::TempDir dir;
  const auto file = dir / "event.seq";
  {
    auto bus = new_event_bus(dir.path());
    bus->emit_event("a", "system", std::nullopt, nullptr);
    EXPECT_EQ(bus->latest_seq(), 1u);
    EXPECT_EQ(slurp(file), "256");
    for (int i = 2; i <= 256; ++i) bus->emit_event("a", "system", std::nullopt, nullptr);
    EXPECT_EQ(slurp(file), "256");
    bus->emit_event("a", "system", std::nullopt, nullptr);  // 257
    EXPECT_EQ(slurp(file), "512");
    for (int i = 0; i < 10; ++i) bus->emit_event("a", "system", std::nullopt, nullptr);
  }
  auto again = new_event_bus(dir.path());
  EXPECT_EQ(again->latest_seq(), 512u);
  again->emit_event("a", "system", std::nullopt, nullptr);
  EXPECT_EQ(seq(again->recent_events(1)[0]), 513u);  // above all 267 numbers issued before
  EXPECT_EQ(slurp(file), "768");
}

TEST(EventBus, SeqFileContents) {
  struct Case {
    std::string text;
    std::uint64_t start;
  };
  for (const auto& c : std::vector<Case>{{" 700\n", 700}, {"+5", 5}, {"-3", 0}, {"abc", 0}, {"", 0}, {"+", 0},
                                         {"12a", 0}, {"99999999999999999999", 0}}) {
    vuk::test::TempDir dir;
    put(dir / "event.seq", c.text);
    auto bus = new_event_bus(dir.path());
    EXPECT_EQ(bus->latest_seq(), c.start) << c.text;
    bus->emit_event("a", "system", std::nullopt, nullptr);
    EXPECT_EQ(slurp(dir / "event.seq"), std::to_string(c.start + 256)) << c.text;
  }
}

TEST(EventBus, CrashDuringReservationLeavesTheOldNumberWhole) {
  // A daemon that died while reserving leaves at most a temporary sibling behind; the seq file
  // itself is never torn, so the restart continues above every number handed out.
  vuk::test::TempDir dir;
  {
    auto bus = new_event_bus(dir.path());
    for (int i = 0; i < 300; ++i) bus->emit_event("a", "system", std::nullopt, nullptr);
  }
  put(dir / ".tmp-event.seq-00000000000000ff", "7");  // a half-written reservation
  auto bus = new_event_bus(dir.path());
  EXPECT_EQ(bus->latest_seq(), 512u);
  bus->emit_event("a", "system", std::nullopt, nullptr);
  EXPECT_GT(seq(bus->recent_events(1)[0]), 300u);
}

TEST(EventBus, UnwritableSeqFileKeepsNumbersAndRetries) {
  vuk::test::TempDir dir;
  fs::create_directories(dir / "event.seq");  // cannot be replaced by a file
  auto bus = new_event_bus(dir.path());
  for (int i = 0; i < 3; ++i) bus->emit_event("a", "system", std::nullopt, nullptr);
  EXPECT_EQ(bus->latest_seq(), 3u);
  fs::remove(dir / "event.seq");
  bus->emit_event("a", "system", std::nullopt, nullptr);  // the retry now succeeds
  EXPECT_EQ(slurp(dir / "event.seq"), "259");
}

TEST(EventBus, RingEvictsOldest) {
  EventBus bus(std::nullopt);
  EXPECT_EQ(bus.ring_seq_bounds(), (std::pair<std::optional<std::uint64_t>, std::uint64_t>{std::nullopt, 0}));
  for (int i = 0; i < 4097; ++i) bus.emit_event("a", "queue", std::nullopt, i);
  auto [oldest, latest] = bus.ring_seq_bounds();
  EXPECT_EQ(oldest, 2u);
  EXPECT_EQ(latest, 4097u);
  auto all = bus.events_since(0);
  ASSERT_EQ(all.size(), 4096u);
  EXPECT_EQ(seq(all.front()), 2u);
  EXPECT_TRUE(bus.events_since(bus.latest_seq()).empty());
  EXPECT_TRUE(bus.recent_events(0).empty());
  auto last3 = bus.recent_events(3);
  ASSERT_EQ(last3.size(), 3u);
  EXPECT_EQ(seq(last3[0]), 4095u);
  auto tail = bus.events_since(4090);
  ASSERT_EQ(tail.size(), 7u);
  EXPECT_EQ(seq(tail[0]), 4091u);
}

TEST(EventBus, SlowSubscriberLosesOldestAndIsTold) {
  EventBus bus(std::nullopt);
  bus.emit_event("before", "info", std::nullopt, nullptr);
  auto sub = bus.subscribe();
  for (int i = 0; i < 1100; ++i) bus.emit_event("a", "queue", std::nullopt, nullptr);
  auto first = sub->try_next();
  ASSERT_TRUE(first);
  ASSERT_TRUE(std::holds_alternative<EventSubscription::Lagged>(*first));
  EXPECT_EQ(std::get<EventSubscription::Lagged>(*first).missed, 76u);
  std::uint64_t expect = 1 + 76 + 1;  // "before" is not seen; 76 lost
  int n = 0;
  while (auto item = sub->try_next()) {
    ASSERT_TRUE(std::holds_alternative<DaemonEvent>(*item));
    EXPECT_EQ(seq(std::get<DaemonEvent>(*item)), expect++);
    ++n;
  }
  EXPECT_EQ(n, 1024);
}

TEST(EventBus, ConcurrentEmittersKeepOrderForSubscribersAndRing) {
  vuk::test::TempDir dir;
  auto bus = new_event_bus(dir.path());
  auto sub = bus->subscribe();
  std::atomic<int> wakes{0};
  sub->set_notify([&] { ++wakes; });
  std::vector<std::uint64_t> received;
  // Fewer events than a subscriber may hold, so the consumer can never lag whatever the timing.
  std::thread consumer([&] {
    while (received.size() < 1000) {
      auto item = sub->next_for(std::chrono::seconds(5));
      ASSERT_TRUE(item);
      ASSERT_TRUE(std::holds_alternative<DaemonEvent>(*item)) << "consumer lagged";
      received.push_back(seq(std::get<DaemonEvent>(*item)));
    }
  });
  std::vector<std::thread> emitters;
  for (int t = 0; t < 4; ++t)
    emitters.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        bus->emit_event("a", "queue", std::nullopt, nullptr);
        if (i % 50 == 0) std::this_thread::yield();
      }
    });
  for (auto& e : emitters) e.join();
  consumer.join();
  ASSERT_EQ(received.size(), 1000u);
  for (std::size_t i = 0; i < received.size(); ++i) ASSERT_EQ(received[i], i + 1);
  auto ring = bus->events_since(0);
  ASSERT_EQ(ring.size(), 1000u);
  for (std::size_t i = 0; i < ring.size(); ++i) ASSERT_EQ(seq(ring[i]), i + 1);
  EXPECT_EQ(wakes.load(), 1000);
  EXPECT_EQ(slurp(dir / "event.seq"), "1024");
}

TEST(EventBus, DroppedSubscriberIsForgotten) {
  EventBus bus(std::nullopt);
  {
    auto sub = bus.subscribe();
    bus.emit_event("a", "info", std::nullopt, nullptr);
  }
  bus.emit_event("b", "info", std::nullopt, nullptr);  // no receiver: not an error
  EXPECT_EQ(bus.latest_seq(), 2u);
}

}  // namespace
}  // namespace vukd
