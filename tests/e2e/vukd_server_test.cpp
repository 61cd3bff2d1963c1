// The real daemon on a temporary socket: single instance, socket permissions, request framing,
// the event stream across restarts and the orderly stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "support/daemon_harness.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using vuk::test::DaemonHarness;
using vuk::test::RawClient;

namespace {

json parse_error(const json& reply) {
  EXPECT_EQ(reply["ok"], false) << reply;
  EXPECT_TRUE(reply["id"].is_null()) << reply;
  EXPECT_EQ(reply["error"]["code"], "parse_error") << reply;
  return reply["error"]["message"];
}

TEST(VukdServer, AnswersPingWithTheReplyLine) {
  DaemonHarness d;
  auto c = d.connect();
  ASSERT_TRUE(c.send("{\"id\":{\"k\":[1]},\"method\":\"system.ping\",\"params\":[1]}\n"));
  auto line = c.read_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, R"({"_flen":6,"_pv":1,"id":{"k":[1]},"ok":true,"result":"pong"})");
  // A request with only a method is answered with a null id.
  EXPECT_EQ(c.request({{"method", "system.ping"}})["id"], nullptr);
  auto unknown = c.request({{"id", 9}, {"method", "System.ping"}});
  EXPECT_EQ(unknown["error"], json({{"code", "method_not_found"}, {"message", "unknown method: System.ping"}}));
  EXPECT_NE(d.stderr_text().find("vukd (VukZarku terminal daemon) listening on \\\\.\\pipe\\vuk"), std::string::npos);
}

TEST(VukdServer, SecondInstanceIsRefusedWhileTheFirstServes) {
  DaemonHarness d;
  vuk::test::RunOptions opts;
  opts.env = d.environment();
  auto second = vuk::test::run_program({VUKD_BIN}, opts);
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("error: another vukd already owns the pipe \\\\.\\pipe\\vuk: "), std::string::npos)
      << second.err;
  // Nothing was written by the refused daemon: its start stops before the clean-ups.
  EXPECT_EQ(second.err.find("[vukd] lane:"), std::string::npos);
  EXPECT_EQ(d.connect().request({{"id", 1}, {"method", "system.ping"}})["result"], "pong");
}

TEST(VukdServer, SocketIsOwnerOnly) {
  DaemonHarness d;
  struct stat st {};
  ASSERT_EQ(::lstat(d.socket_file().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat(d.socket_file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(VukdServer, ClientOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  DaemonHarness d;
  // Open the file modes so only the daemon's own peer check stands in the way.
  fs::permissions(d.root(), fs::perms::all);
  fs::permissions(d.runtime_dir(), fs::perms::all);
  fs::permissions(d.socket_file().parent_path(), fs::perms::all);
  fs::permissions(d.socket_file(), fs::perms::all);
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, d.socket_file().c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
    const char req[] = "{\"id\":1,\"method\":\"system.ping\"}\n";
    (void)!::send(fd, req, sizeof req - 1, MSG_NOSIGNAL);  // the daemon may have closed already
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::_exit(n <= 0 ? 0 : 5);  // refused: closed without a reply
  }
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_TRUE(d.wait_stderr("[vukd] refused a client"));
  EXPECT_EQ(d.connect().request({{"id", 1}, {"method", "system.ping"}})["result"], "pong");
}

TEST(VukdServer, MalformedLinesGetParseErrorsAndTheConnectionGoesOn) {
  DaemonHarness d;
  auto c = d.connect();
  struct Case {
    std::string line;
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {"5", "invalid type: integer `5`, expected struct Request at line 1 column"},
      {"\"x\"", "expected struct Request at line 1 column"},
      {"null", "expected struct Request at line 1 column"},
      {"[]", "invalid length 1, expected struct Request with 3 elements at line 1 column"},
      {"[1]", "invalid length 1, expected struct Request with 3 elements at line 1 column"},
      {"{\"id\":1}", "missing field `method` at line 1 column"},
      {"{\"id\":1,\"id\":2,\"method\":\"system.ping\"}", "duplicate field `id` at line 1 column"},
      {"{\"id\":3,\"method\":5}", "invalid type: integer `5`, expected a string at line 1 column"},
      {"{\"method\":\"system.ping\"} x", "trailing characters at line 1 column"},
      {"{\"method\":", "EOF while parsing a value at line 1 column"},
      {std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded at line 1 column"},
      {"\xff\xfe{", "at line 1 column"},
  };
  for (const auto& k : cases) {
    ASSERT_TRUE(c.send(k.line + "\n"));
    auto msg = parse_error(c.read_json()).get<std::string>();
    EXPECT_NE(msg.find(k.message_part), std::string::npos) << k.line << " -> " << msg;
  }
  // The positional form runs like the object; CR LF works like LF; blank lines are skipped.
  ASSERT_TRUE(c.send("\n   \n[7,\"system.ping\",null]\r\n"));
  auto reply = c.read_json();
  EXPECT_EQ(reply["id"], 7);
  EXPECT_EQ(reply["result"], "pong");
}

TEST(VukdServer, SeveralRequestsInOneWriteAreAnsweredInOrder) {
  DaemonHarness d;
  auto c = d.connect();
  std::string batch;
  for (int i = 0; i < 50; ++i)
    batch += json({{"id", i}, {"method", i % 2 ? "system.ping" : "no.such"}}).dump() + "\n";
  ASSERT_TRUE(c.send(batch));
  for (int i = 0; i < 50; ++i) {
    auto r = c.read_json();
    EXPECT_EQ(r["id"], i);
    EXPECT_EQ(r["ok"], i % 2 == 1);
  }
}

TEST(VukdServer, UnterminatedLastLineIsNotExecuted) {
  DaemonHarness d;
  auto c = d.connect();
  ASSERT_TRUE(c.send("{\"id\":1,\"method\":\"system.ping\"}"));
  c.shutdown_write();
  EXPECT_EQ(parse_error(c.read_json()), "request line not terminated by a newline before EOF; not executed");
  EXPECT_TRUE(c.closed_within(5s));
}

TEST(VukdServer, LineLimit) {
  DaemonHarness d;
  // A line of exactly 10 MiB plus its line feed is accepted.
  {
    auto c = d.connect();
    std::string head = "{\"id\":1,\"method\":\"system.ping\",\"params\":\"";
    std::string tail = "\"}";
    std::string line = head + std::string(10485760 - head.size() - tail.size(), 'a') + tail;
    ASSERT_EQ(line.size(), 10485760u);
    ASSERT_TRUE(c.send(line + "\n"));
    EXPECT_EQ(c.read_json(20s)["result"], "pong");
  }
  // Twice that without a line feed: closed, no reply; the daemon keeps serving.
  {
    auto c = d.connect();
    c.send(std::string(2 * 10485760, 'b'));
    EXPECT_TRUE(c.closed_within(20s));
  }
  EXPECT_EQ(d.connect().request({{"id", 2}, {"method", "system.ping"}})["result"], "pong");
}

TEST(VukdServer, SilentConnectionIsClosedAfterTheFirstLineLimit) {
  DaemonHarness d({.env = {{"VUK_CONN_FIRST_LINE_SECS", "1"}}});
  auto blank = d.connect();
  auto talker = d.connect();
  ASSERT_TRUE(blank.send("\n \n"));
  // A parse error counts as a first line: that connection stays.
  ASSERT_TRUE(talker.send("nonsense\n"));
  parse_error(talker.read_json());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(blank.closed_within(5s));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 500ms);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(talker.request({{"id", 1}, {"method", "system.ping"}})["result"], "pong");
}

TEST(VukdServer, GarbageNeverStallsOtherConnections) {
  DaemonHarness d;
  std::vector<RawClient> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(d.connect());  // connected, silent
  auto half = d.connect();
  ASSERT_TRUE(half.send("{\"id\":1,\"method\":\"sys"));  // a request cut in the middle
  std::string junk;
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 37) % 256);
  for (int i = 0; i < 5; ++i) {
    auto g = d.connect();
    g.send(junk + "\n" + junk);
    g.shutdown_write();
  }
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(d.connect().request({{"id", i}, {"method", "system.ping"}})["result"], "pong");
  EXPECT_TRUE(d.running());
}

json read_frame(RawClient& c) { return c.read_json(10s); }

TEST(VukdServer, EventStreamAcknowledgesAndReplaysAfterRestart) {
  json first_started;
  DaemonHarness a;
  {
    auto s = a.connect();
    ASSERT_TRUE(s.send("{\"id\":1,\"method\":\"events.stream\",\"params\":{\"after_seq\":0}}\n"));
    auto ack = read_frame(s);
    EXPECT_EQ(ack["type"], "ack");
    EXPECT_FALSE(ack.contains("id"));
    EXPECT_EQ(ack["heartbeat_interval_seconds"], 15);
    EXPECT_EQ(ack["latest_seq"], 1);
    EXPECT_EQ(ack["resume"], json({{"after_seq", 0}, {"oldest_seq", 1}, {"latest_seq", 1}, {"next_seq", 2},
                                   {"gap", false}}));
    first_started = read_frame(s);
    EXPECT_EQ(first_started["name"], "daemon.started");
    EXPECT_EQ(first_started["category"], "system");
    EXPECT_EQ(first_started["payload"], json({{"pid", a.pid()}, {"socket", a.pipe_name()}}));
    EXPECT_TRUE(first_started["surface_id"].is_null());
    EXPECT_EQ(first_started["seq"], 1);
  }
  ASSERT_EQ(a.stop(SIGTERM), 0);

  // The numbers go on after a restart, past every number issued before.
  DaemonHarness b({.env = {}, .same_folders_as = &a});
  auto s = b.connect();
  ASSERT_TRUE(s.send("{\"id\":1,\"method\":\"events.stream\",\"params\":{\"after_seq\":\"+1\"}}\n"));
  auto ack = read_frame(s);
  const auto latest = ack["latest_seq"].get<std::uint64_t>();
  EXPECT_GT(latest, 2u);
  EXPECT_EQ(ack["resume"]["gap"], true);
  EXPECT_EQ(ack["resume"]["after_seq"], 1);
  auto gap = read_frame(s);
  EXPECT_EQ(gap["type"], "error");
  EXPECT_EQ(gap["error"]["code"], "replay_gap");
  EXPECT_EQ(gap["error"]["message"], "events 2..=" + std::to_string(latest - 1) +
                                         " no longer available (ring evicted or daemon restarted)");
  auto started = read_frame(s);
  EXPECT_EQ(started["name"], "daemon.started");
  EXPECT_EQ(started["seq"], latest);
  EXPECT_EQ(started["payload"]["pid"], b.pid());

  // Resuming at the latest number: no gap, nothing replayed, then the stop arrives live.
  auto r = b.connect();
  ASSERT_TRUE(r.send(json({{"method", "events.stream"}, {"params", {{"after_seq", latest}}}}).dump() + "\n"));
  EXPECT_EQ(read_frame(r)["resume"]["gap"], false);
  ASSERT_EQ(b.stop(SIGINT), 0);
  auto stopping = read_frame(r);
  EXPECT_EQ(stopping["name"], "daemon.stopping");
  EXPECT_EQ(stopping["seq"], latest + 1);
}

TEST(VukdServer, ConsoleSignalsStopWithStatusZero) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    DaemonHarness d;
    auto s = d.connect();
    ASSERT_TRUE(s.send("{\"id\":1,\"method\":\"events.stream\",\"params\":{\"names\":[\"daemon.stopping\"]}}\n"));
    ASSERT_EQ(read_frame(s)["type"], "ack");
    EXPECT_EQ(d.stop(sig), 0) << sig;
    auto ev = read_frame(s);
    EXPECT_EQ(ev["name"], "daemon.stopping") << sig;
    EXPECT_EQ(ev["payload"], json({{"reason", "console_event"}}));
    EXPECT_TRUE(s.closed_within(5s));
  }
}

}  // namespace
