#include "pipe_client.hpp"

#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "support/test_env.hpp"

namespace vuk_app {
namespace {

using test::FakeDaemon;
using test::read_line;
using test::write_all;

TEST(PipeClientRequest, LineKeepsMemberOrderAndEndsWithLineFeed) {
  EXPECT_EQ(*request_line("surface.list", json::object()), "{\"id\":1,\"method\":\"surface.list\",\"params\":{}}\n");
  EXPECT_EQ(*request_line("x", json{{"b", 1}, {"a", "é"}}),
            "{\"id\":1,\"method\":\"x\",\"params\":{\"a\":\"é\",\"b\":1}}\n");
  EXPECT_FALSE(request_line("x", json("\xff")).has_value());  // not UTF-8: the serialiser's error
}

TEST(PipeClientReply, DecodersReadOnlyABooleanTrueAsSuccess) {
  struct Case {
    const char* envelope;
    std::string plain;      // decode_reply: value dump or "!" + error
    std::string with_code;  // parse_reply_with_code
  };
  const Case cases[] = {
      {R"({"ok":true,"result":{"a":1}})", R"({"a":1})", R"({"a":1})"},
      {R"({"ok":true})", "null", "null"},
      {R"({"ok":"true","result":1})", "!unknown error", "!error: unknown error"},
      {R"({"ok":false,"error":{}})", "!unknown error", "!error: unknown error"},
      {R"({"ok":false,"error":{"code":"not_found","message":"no pane"}})", "!no pane", "!not_found: no pane"},
      {R"({"ok":false,"error":{"code":7,"message":["x"]}})", "!unknown error", "!error: unknown error"},
      {R"([1,2])", "!unknown error", "!error: unknown error"},
  };
  for (const auto& c : cases) {
    auto env = json::parse(c.envelope);
    auto show = [](const std::expected<json, std::string>& r) { return r ? r->dump() : "!" + r.error(); };
    EXPECT_EQ(show(decode_reply(env)), c.plain) << c.envelope;
    EXPECT_EQ(show(parse_reply_with_code(env)), c.with_code) << c.envelope;
  }
}

TEST(PipeClientBackoff, DelayStaysBetween25And200Milliseconds) {
  using std::chrono::milliseconds;
  EXPECT_EQ(next_busy_delay(milliseconds(25), 0.0), milliseconds(25));
  EXPECT_EQ(next_busy_delay(milliseconds(25), 0.999), milliseconds(74));   // 25 + 0.999 * 50
  EXPECT_EQ(next_busy_delay(milliseconds(150), 0.999), milliseconds(199));  // capped at 200
  EXPECT_EQ(next_busy_delay(milliseconds(5), 0.5), milliseconds(25));     // 3x below 25 counts 0
  for (int i = 0; i < 50; ++i) {
    double j = backoff_jitter();
    EXPECT_GE(j, 0.0);
    EXPECT_LT(j, 1.0);
  }
}

class PipeClientTest : public ::testing::Test {
 protected:
  vuk::test::TempDir dir;
  test::Runtime rt;
  std::string sock(const char* name) { return (dir.path() / name).string(); }
};

TEST_F(PipeClientTest, NoDaemonFailsAtOnceWithTheSystemText) {
  auto start = std::chrono::steady_clock::now();
  auto r = rt.run(daemon_call(sock("absent.sock"), "system.ping", json::object()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot connect to vukd pipe: No such file or directory (os error 2)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(PipeClientTest, RestartedDaemonBetweenCallsIsReconnectedWithoutError) {
  // Each connection answers one request and closes: the cached connection goes stale.
  FakeDaemon d(sock("d.sock"), [](int fd, int index) {
    if (auto line = read_line(fd)) write_all(fd, R"({"ok":true,"result":)" + std::to_string(index) + "}\n");
  });
  auto first = rt.run(parse_daemon_reply(d.path(), "system.ping", json::object()));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 0);
  ASSERT_TRUE(test::eventually([&] { return d.connections() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the daemon side close
  auto second = rt.run(parse_daemon_reply(d.path(), "system.ping", json::object()));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, 1);
  EXPECT_EQ(d.connections(), 2);
}

TEST_F(PipeClientTest, ClosedWithoutReplyIsNotResentAndTheNextCallReconnects) {
  std::atomic<int> requests{0};
  FakeDaemon d(sock("d.sock"), [&](int fd, int index) {
    while (auto line = read_line(fd)) {
      requests++;
      if (index == 0) return;  // read and hang up
      write_all(fd, "{\"ok\":true,\"result\":\"again\"}\n");
    }
  });
  auto r = rt.run(daemon_call(d.path(), "surface.list", json::object()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "connection closed");
  EXPECT_EQ(requests.load(), 1);
  auto next = rt.run(parse_daemon_reply(d.path(), "surface.list", json::object()));
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next, "again");
  EXPECT_EQ(requests.load(), 2);
}

TEST_F(PipeClientTest, ReplyThatIsNotJsonKeepsTheConnection) {
  FakeDaemon d(sock("d.sock"), [](int fd, int) {
    read_line(fd);
    write_all(fd, "not json\n");
    read_line(fd);
    write_all(fd, "{\"ok\":true,\"result\":2}\n");
  });
  auto bad = rt.run(daemon_call(d.path(), "a", json::object()));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("parse error"), std::string::npos) << bad.error();
  auto good = rt.run(parse_daemon_reply(d.path(), "b", json::object()));
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(*good, 2);
  EXPECT_EQ(d.connections(), 1);
}

TEST_F(PipeClientTest, CallsOnOneSocketAreOneAtATimeInArrivalOrder) {
  std::mutex m;
  std::vector<std::string> timeline;
  FakeDaemon d(sock("d.sock"), [&](int fd, int) {
    while (auto line = read_line(fd)) {
      auto method = json::parse(*line)["method"].get<std::string>();
      {
        std::lock_guard lock(m);
        timeline.push_back("got " + method);
      }
      if (method == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(200));
      {
        std::lock_guard lock(m);
        timeline.push_back("answer " + method);
      }
      write_all(fd, "{\"ok\":true,\"result\":\"" + method + "\"}\n");
    }
  });
  auto slow = std::async(std::launch::async, [&] { return rt.run(daemon_call(d.path(), "slow", json::object())); });
  ASSERT_TRUE(test::eventually([&] {
    std::lock_guard lock(m);
    return !timeline.empty();
  }));
  auto fast = rt.run(parse_daemon_reply(d.path(), "fast", json::object()));
  ASSERT_TRUE(slow.get());
  ASSERT_TRUE(fast);
  std::vector<std::string> want = {"got slow", "answer slow", "got fast", "answer fast"};
  EXPECT_EQ(timeline, want);
}

TEST_F(PipeClientTest, HungDaemonBlocksOnlyCallsToItsOwnSocket) {
  std::atomic<bool> release{false};
  FakeDaemon hung(sock("hung.sock"), [&](int fd, int) {
    read_line(fd);
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  FakeDaemon fine(sock("fine.sock"), [](int fd, int) {
    while (read_line(fd)) write_all(fd, "{\"ok\":true,\"result\":\"ok\"}\n");
  });
  auto stuck = std::async(std::launch::async, [&] { return rt.run(daemon_call(hung.path(), "x", json::object())); });
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    auto r = rt.run(parse_daemon_reply(fine.path(), "y", json::object()));
    ASSERT_TRUE(r) << r.error();
  }
  auto other = rt.run(daemon_rpc_at(fine.path(), "z", json::object()));
  EXPECT_TRUE(other);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(stuck.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release = true;
  auto r = stuck.get();
  EXPECT_FALSE(r);
  EXPECT_EQ(r.error(), "connection closed");
}

TEST_F(PipeClientTest, IdentifyOutcomes) {
  FakeDaemon hung(sock("hung.sock"), [](int fd, int) { test::wait_for_close(fd); });
  FakeDaemon refusing(sock("refuse.sock"), [](int fd, int) {
    read_line(fd);
    write_all(fd, R"({"ok":false,"error":{"code":"busy","message":"not now"}})" "\n");
  });
  FakeDaemon garbled(sock("garbled.sock"), [](int fd, int) {
    read_line(fd);
    write_all(fd, "<<\n");
  });
  FakeDaemon closing(sock("closing.sock"), [](int fd, int) { read_line(fd); });
  FakeDaemon good(sock("good.sock"), [](int fd, int) {
    auto line = read_line(fd);
    if (line && json::parse(*line)["method"] == "system.identify") write_all(fd, R"({"ok":true,"result":{}})" "\n");
  });
  using std::chrono::milliseconds;
  auto text = [](const IdentifyOutcome& o) -> std::string {
    if (std::holds_alternative<Answered>(o)) return "answered";
    if (std::holds_alternative<Unreachable>(o)) return "unreachable";
    return std::get<Failed>(o).text;
  };
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(text(rt.run(identify_daemon(hung.path(), milliseconds(200)))), "확인 요청(system.identify)에 답이 없음");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(text(rt.run(identify_daemon(refusing.path(), milliseconds(2000)))),
            "확인 요청(system.identify)에 오류 응답: not now");
  EXPECT_EQ(text(rt.run(identify_daemon(garbled.path(), milliseconds(2000)))).rfind(
                "확인 요청(system.identify)의 응답을 읽을 수 없음: ", 0),
            0u);
  EXPECT_EQ(text(rt.run(identify_daemon(closing.path(), milliseconds(2000)))),
            "확인 요청(system.identify) 뒤 답 없이 실패: connection closed");
  EXPECT_EQ(text(rt.run(identify_daemon(good.path(), milliseconds(2000)))), "answered");
  EXPECT_EQ(text(rt.run(identify_daemon(sock("none.sock"), milliseconds(2000)))), "unreachable");
}

TEST_F(PipeClientTest, ReplyOfSeveralMegabytesIsReadWhole) {
  std::string big(3 * 1024 * 1024, 'x');
  FakeDaemon d(sock("d.sock"), [&](int fd, int) {
    read_line(fd);
    write_all(fd, "{\"ok\":true,\"result\":\"" + big + "\"}\n");
  });
  auto r = rt.run(daemon_rpc_at(d.path(), "big", json::object()));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->get<std::string>().size(), big.size());
}

TEST(PipeClientSocketName, MainAndDepartmentPipes) {
  ::unsetenv("VUK_SOCKET");
  ::unsetenv("ZARKU_SOCKET");
  ::unsetenv("PELTO_SOCKET");
  EXPECT_EQ(socket_name().path, R"(\\.\pipe\vuk)");
  EXPECT_FALSE(socket_name().explicit_);
  ::setenv("ZARKU_SOCKET", R"(\\.\pipe\legacy)", 1);
  EXPECT_EQ(socket_name().path, R"(\\.\pipe\legacy)");
  ::setenv("VUK_SOCKET", R"(\\.\pipe\lane-2)", 1);
  EXPECT_EQ(socket_name().path, R"(\\.\pipe\lane-2)");
  EXPECT_TRUE(socket_name().explicit_);
  EXPECT_EQ(dept_socket_path("3").path, R"(\\.\pipe\vuk-dept-3)");
}

}  // namespace
}  // namespace vuk_app
