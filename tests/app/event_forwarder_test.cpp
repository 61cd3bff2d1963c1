#include "event_forwarder.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app_test_support.hpp"
#include "support/test_env.hpp"

namespace vuk_app {
namespace {

using test::FakeDaemon;
using test::read_line;
using test::write_all;

TEST(SocketEventTag, IsSipHash13OfThePathAndFF) {
  // Reference values: SipHash-1-3 with zero keys over the path's bytes and 0xFF, computed
  // independently (CPython's string hash with PYTHONHASHSEED=0 uses that very function).
  struct Case {
    const char* path;
    const char* tag;
  };
  const Case cases[] = {
      {R"(\\.\pipe\vuk)", "d722db233c9bff33"},
      {R"(\\.\pipe\vuk-dept-3)", "a501893a9afaa238"},
      {R"(\\.\pipe\VUK)", "6083a317ef037031"},  // letter case matters
      {"/tmp/x.sock", "887dc44f2e2f980e"},
      {"", "30406ea523c53def"},
  };
  for (const auto& c : cases) EXPECT_EQ(socket_event_tag(c.path), c.tag) << c.path;
}

TEST(EventsStreamLine, AsksForEventsAfterTheLastSeq) {
  EXPECT_EQ(events_stream_line(std::nullopt),
            "{\"id\":1,\"method\":\"events.stream\",\"params\":{\"after_seq\":null}}\n");
  EXPECT_EQ(events_stream_line(18), "{\"id\":1,\"method\":\"events.stream\",\"params\":{\"after_seq\":18}}\n");
}

class EventForwarderTest : public ::testing::Test {
 protected:
  vuk::test::TempDir dir;
  test::Runtime rt;
  std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
  AppHandle app{rt.io().get_executor(), sink};
  ForwarderTiming quick{std::chrono::milliseconds(20), 30};
  std::string sock(const char* name) { return (dir.path() / name).string(); }
};

TEST_F(EventForwarderTest, ForwardsOnlyEventsAndResumesAfterTheLastSeq) {
  std::mutex m;
  std::vector<json> requests;
  FakeDaemon d(sock("d.sock"), [&](int fd, int index) {
    auto line = read_line(fd);
    if (!line) return;
    {
      std::lock_guard lock(m);
      requests.push_back(json::parse(*line));
    }
    if (index == 0) {
      write_all(fd, "{\"type\":\"ack\",\"ok\":true}\n");
      write_all(fd, R"({"type":"event","seq":17,"name":"pane.idle","category":"idle","surface_id":3,"payload":{}})" "\n");
      write_all(fd, "garbage\n");
      write_all(fd, R"({"type":"heartbeat"})" "\n");
      write_all(fd, R"({"type":"event","seq":18,"name":"x","socket_slug":"forged","payload":{"a":1}})" "\r\n");
      return;  // the stream ends: the daemon went away
    }
    write_all(fd, R"({"type":"event","seq":-4,"name":"no-seq","payload":{}})" "\n");
    test::wait_for_close(fd);
  });
  start_event_forwarder(app, SocketName{d.path(), true}, quick);
  ASSERT_TRUE(sink->wait_until([](auto& ev) { return test::count_named(ev, "daemon-event") >= 3; }));
  auto events = sink->named("daemon-event");
  ASSERT_EQ(events.size(), 3u);
  std::string tag = socket_event_tag(d.path());
  EXPECT_EQ(events[0].payload["name"], "pane.idle");
  EXPECT_EQ(events[0].payload["surface_id"], 3);
  EXPECT_EQ(events[1].payload["socket_slug"], tag);  // a forged slug is replaced
  EXPECT_EQ(events[1].payload["payload"]["a"], 1);
  for (auto& e : events) EXPECT_EQ(e.payload["socket_slug"], tag);
  std::lock_guard lock(m);
  ASSERT_GE(requests.size(), 2u);
  EXPECT_TRUE(requests[0]["params"]["after_seq"].is_null());
  EXPECT_EQ(requests[1]["params"]["after_seq"], 18);
  EXPECT_EQ(requests[1]["method"], "events.stream");
}

TEST_F(EventForwarderTest, OneForwarderPerPathText) {
  FakeDaemon d(sock("d.sock"), [](int fd, int) {
    read_line(fd);
    test::wait_for_close(fd);
  });
  start_event_forwarder(app, SocketName{d.path(), true}, quick);
  start_event_forwarder(app, SocketName{d.path(), true}, quick);
  ASSERT_TRUE(test::eventually([&] { return d.connections() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(d.connections(), 1);
}

TEST_F(EventForwarderTest, GivesUpAfterConsecutiveFailedConnectsAndCanStartAgain) {
  std::string path = sock("gone.sock");
  start_event_forwarder(app, SocketName{path, true}, ForwarderTiming{std::chrono::milliseconds(5), 3});
  ASSERT_TRUE(test::eventually([&] { return !event_forwarder_running(path); }));
  FakeDaemon d(path, [](int fd, int) {
    read_line(fd);
    write_all(fd, R"({"type":"event","seq":1,"name":"back","payload":{}})" "\n");
    test::wait_for_close(fd);
  });
  start_event_forwarder(app, SocketName{path, true}, quick);
  EXPECT_TRUE(event_forwarder_running(path));
  ASSERT_TRUE(sink->wait_until([](auto& ev) { return test::count_named(ev, "daemon-event") == 1; }));
}

TEST_F(EventForwarderTest, ResumesWhenTheDaemonIsKilledAndStartedAgain) {
  std::string path = sock("d.sock");
  std::vector<std::string> requests;
  std::mutex m;
  auto script = [&](std::uint64_t first_seq) {
    return [&, first_seq](int fd, int) {
      auto line = read_line(fd);
      if (!line) return;
      {
        std::lock_guard lock(m);
        requests.push_back(*line);
      }
      write_all(fd, R"({"type":"event","seq":)" + std::to_string(first_seq) + R"(,"name":"e","payload":{}})" "\n");
      test::wait_for_close(fd);
    };
  };
  auto first = std::make_unique<FakeDaemon>(path, script(5));
  start_event_forwarder(app, SocketName{path, true}, quick);
  ASSERT_TRUE(sink->wait_until([](auto& ev) { return test::count_named(ev, "daemon-event") == 1; }));
  first.reset();  // killed: its connections end, its socket file goes
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a few failed connects
  FakeDaemon second(path, script(9));
  ASSERT_TRUE(sink->wait_until([](auto& ev) { return test::count_named(ev, "daemon-event") == 2; }));
  std::lock_guard lock(m);
  EXPECT_EQ(json::parse(requests.back())["params"]["after_seq"], 5);
}

TEST_F(EventForwarderTest, EnsureDeptForwardersStartsOnePerDepartmentOnce) {
  auto registry = dir.path() / "depts.json";
  std::string a = sock("a.sock");
  {
    std::ofstream out(registry);
    out << json{{"depts", {{"alpha", {{"socket", a}}}, {"beta", json::object()}}}}.dump();
  }
  ::setenv("VUK_DEPTS_JSON", registry.c_str(), 1);
  FakeDaemon d(a, [](int fd, int) {
    read_line(fd);
    test::wait_for_close(fd);
  });
  ensure_dept_forwarders(app);
  ensure_dept_forwarders(app);
  ASSERT_TRUE(test::eventually([&] { return d.connections() >= 1; }));
  EXPECT_TRUE(event_forwarder_running(a));
  EXPECT_TRUE(event_forwarder_running(R"(\\.\pipe\vuk-dept-beta)"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(d.connections(), 1);
  ::unsetenv("VUK_DEPTS_JSON");
}

}  // namespace
}  // namespace vuk_app
