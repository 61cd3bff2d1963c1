// The real `vuk` against a scripted daemon socket: command lines, output lines, exit codes,
// time-outs, streams, and the daemon autostart rules.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "e2e/vuk_scripted_daemon.hpp"
#include "e2e/vuk_test_env.hpp"
#include "support/test_env.hpp"

using nlohmann::json;
using vuk::test::reply_with;
using vuk::test::RunOptions;
using vuk::test::RunResult;
using vuk::test::ScriptedDaemon;
using vuk::test::TempDir;

namespace {

// When this test program is started under the name "vukd" (through a link placed beside a copy
// of the tool), it plays a daemon: it serves VUK_SOCKET, answers every request with a report of
// the environment it was started with, and ends after a few seconds.
struct FakeDaemonMode {
  FakeDaemonMode() {
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string argv0;
    std::getline(cmdline, argv0, '\0');
    if (std::filesystem::path(argv0).filename() != "vukd") return;
    const char* socket = std::getenv("VUK_SOCKET");
    if (!socket) _exit(3);
    if (const char* delay = std::getenv("VUK_FAKE_DAEMON_DELAY_MS"))
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    json env = json::object();
    for (const char* name : {"VUK_SURFACE_ID", "VUK_SEAT_TOKEN", "VUK_ROLE", "VUK_PACK_DIR", "VUK_SOCKET"})
      env[name] = std::getenv(name) ? json(std::getenv(name)) : json(nullptr);
    json reply = {{"id", 1}, {"ok", true}, {"result", {{"text", env.dump()}}}};
    try {
      ScriptedDaemon d(socket, reply_with(reply.dump()));
      d.wait_for_requests(1, std::chrono::seconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } catch (...) {
      _exit(4);  // the test that wanted this daemon has already gone
    }
    _exit(0);
  }
};
const FakeDaemonMode fake_daemon_mode;

struct Env {
  TempDir dir;
  std::string socket = (dir / "d.sock").string();
  RunOptions opts;
  Env() {
    opts.env = vuk::test::isolated_tool_env(dir, socket);
    opts.env["VUK_NO_AUTOSTART"] = "1";
  }
  RunResult vuk(std::vector<std::string> args, const std::string& stdin_text = {}) {
    std::vector<std::string> argv{VUK_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions o = opts;
    o.stdin_text = stdin_text;
    return vuk::test::run_program(argv, o);
  }
};

json params_of(const std::string& request) { return json::parse(request)["params"]; }

TEST(VukE2E, HelpVersionAndCommandLineErrors) {
  Env e;
  auto help = e.vuk({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("vuk — the VukZarku terminal CLI (bidirectional socket, multi-agent OS)\n\nUsage: vuk "
                           "[OPTIONS] <COMMAND>\n",
                           0),
            0u);
  EXPECT_EQ(help.err, "");
  auto bare = e.vuk({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, help.out);
  auto version = e.vuk({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "vuk 0.15.5\n");
  auto bad = e.vuk({"send", "--surface", "3"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "error: the following required arguments were not provided:\n  <TEXT>...\n\nUsage: vuk send --surface "
            "<SURFACE> <TEXT>...\n\nFor more information, try '--help'.\n");
  auto help_cmd = e.vuk({"help", "read-screen"});
  EXPECT_EQ(help_cmd.status, 0);
  EXPECT_EQ(help_cmd.out, e.vuk({"read-screen", "--help"}).out);
  // A command whose behaviour is not built says so and fails.
  auto lines = e.vuk({"lines"});
  EXPECT_EQ(lines.status, 1);
  EXPECT_EQ(lines.err, "error: vuk lines: this command is not built yet\n");
}

TEST(VukE2E, SendRequestAndReplyLines) {
  Env e;
  ScriptedDaemon d(e.socket, [](int fd, const std::string& req) {
    auto p = params_of(req);
    std::string text = p["text"];
    if (text == "held") {
      ScriptedDaemon::send(fd, R"({"ok":true,"result":{"held":"awaiting_submit","request_id":"r1","surface_id":3,)"
                               R"("window_ms":60500,"keeps_undelivered":true,"superseded":"r0"}})" "\n");
    } else if (text == "ledger") {
      ScriptedDaemon::send(fd, R"({"ok":true,"result":{"ledgered":true,"class":"ci.done"}})" "\n");
    } else if (text == "queued") {
      ScriptedDaemon::send(fd, R"({"ok":true,"result":{"queued":true,"depth":3,"durable":false,)"
                               R"("converted":"one_job","return_absorb":true,"return_absorb_secs":8}})" "\n");
    } else if (text == "unknown") {
      ScriptedDaemon::send(fd, R"({"ok":false,"error":{"code":"write_outcome_unknown","message":"pane write timed out"}})"
                               "\n");
    } else {
      ScriptedDaemon::send(fd, R"({"ok":true,"result":{"queued":false}})" "\n");
    }
  });
  auto ok = e.vuk({"send", "--surface", "surface:3", "hello", "  two words"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "OK\n");
  EXPECT_EQ(ok.err, "");
  ASSERT_EQ(d.requests().size(), 1u);
  EXPECT_EQ(d.requests()[0],
            R"({"id":1,"method":"surface.send_text","params":{"clear_first":false,"from":"cli:send","queued":false,)"
            R"("surface_id":3,"text":"hello   two words"}})");

  e.opts.env["VUK_SURFACE_ID"] = "surface:7";
  e.vuk({"send", "--surface", "3", "--class", "ci.done", "--rc", "-1", "x"});
  EXPECT_EQ(params_of(d.requests()[1])["from"], 7);
  EXPECT_EQ(params_of(d.requests()[1])["rc"], -1);
  EXPECT_EQ(params_of(d.requests()[1])["class"], "ci.done");
  EXPECT_FALSE(params_of(d.requests()[1]).contains("missing"));
  e.opts.env["VUK_SURFACE_ID"] = std::nullopt;
  e.opts.env["VUK_SENDER_LABEL"] = "hook/pre:commit!";
  e.vuk({"send", "--surface", "3", "x"});
  EXPECT_EQ(params_of(d.requests()[2])["from"], "cli:hookprecommit");

  auto held = e.vuk({"send", "--surface", "3", "held"});
  EXPECT_EQ(held.status, 0);
  EXPECT_EQ(held.out,
            "HELD (not typed, not delivered yet) request r1 on surface:3: press Return from the same caller within 60 s - "
            "vuk send-key --surface surface:3 Return - or send it again with --queued instead (one or the other). With "
            "neither it is NOT delivered; the text is kept: vuk queue list --held --full. It replaced your held request "
            "r0, which is kept.\n");
  auto ledger = e.vuk({"send", "--surface", "3", "ledger"});
  EXPECT_EQ(ledger.out, "LEDGERED (ci.done) - not delivered; kept in the lane's seat-line ledger (vuk lines)\n");
  auto queued = e.vuk({"send", "--surface", "3", "--queued", "queued"});
  EXPECT_EQ(queued.out, "QUEUED (depth 3) · durable=false\n");
  EXPECT_EQ(queued.err, "[send] 뒤따르는 send-key Return 은 불필요 — 8초 안 첫 1회는 흡수된다\n");
  auto unknown = e.vuk({"send", "--surface", "3", "unknown"});
  EXPECT_EQ(unknown.status, 91);
  EXPECT_EQ(unknown.err, "error: write_outcome_unknown: pane write timed out\n");
}

TEST(VukE2E, SendBodiesFromStdinAndFile) {
  Env e;
  ScriptedDaemon d(e.socket, reply_with(R"({"ok":true,"result":{}})"));
  auto r = e.vuk({"send", "--surface", "1", "--stdin"}, "\n\na\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(params_of(d.requests().at(0))["text"], "\n\na");
  auto crlf = e.vuk({"send", "--surface", "1", "--stdin"}, "  x \r\n");
  EXPECT_EQ(params_of(d.requests().at(1))["text"], "  x ");
  std::ofstream(e.dir / "empty.txt") << "\r\n";
  auto empty = e.vuk({"send", "--surface", "1", "--file", (e.dir / "empty.txt").string()});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "error: 빈 본문 — 표준입력/파일에 보낼 내용이 없다\n");
  std::ofstream(e.dir / "bad.txt") << "\xff\xfe";
  auto bad = e.vuk({"send", "--surface", "1", "--file", (e.dir / "bad.txt").string()});
  EXPECT_EQ(bad.err, "error: 본문이 UTF-8 이 아니다 — UTF-8 파이프/파일로 보내라\n");
  auto missing = e.vuk({"send", "--surface", "1", "--file", (e.dir / "nope.txt").string()});
  EXPECT_EQ(missing.err, "error: 본문 파일 읽기 실패 " + (e.dir / "nope.txt").string() +
                             ": No such file or directory (os error 2)\n");
  EXPECT_EQ(d.requests().size(), 2u);
}

TEST(VukE2E, SendToSeveralTargetsStopsAtTheFirstRefusal) {
  Env e;
  ScriptedDaemon d(e.socket, [](int fd, const std::string& req) {
    auto j = json::parse(req);
    if (j["method"] == "surface.list") {
      ScriptedDaemon::send(fd, R"({"ok":true,"result":{"surfaces":[{"surface_id":1,"role":"rev-1","exited":false},)"
                               R"({"surface_id":2,"role":"rev-2","exited":false},{"surface_id":3,"role":"rev-3","exited":false}]}})"
                               "\n");
    } else if (j["params"]["surface_id"] == 2) {
      ScriptedDaemon::send(fd, R"({"ok":false,"error":{"code":"surface_gone","message":"surface 2 exited"}})" "\n");
    } else {
      ScriptedDaemon::send(fd, R"({"ok":true,"result":{}})" "\n");
    }
  });
  auto r = e.vuk({"send", "--to", "rev-*", "hi"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "OK → surface:1\n");
  EXPECT_EQ(r.err, "error: surface_gone: surface 2 exited\n");
  EXPECT_EQ(d.requests().size(), 3u);  // list, surface 1, surface 2; surface 3 is not tried
}

TEST(VukE2E, TypingRefusalIsRetriedThroughTheQueueOnce) {
  Env e;
  ScriptedDaemon d(e.socket, [](int fd, const std::string& req) {
    auto p = params_of(req);
    if (p.contains("absorb_return")) {
      ScriptedDaemon::send(fd, R"({"ok":true,"result":{"depth":2,"return_absorb":true,"return_absorb_secs":8,)"
                               R"("return_absorb_reflex_ms":2500}})" "\n");
    } else {
      ScriptedDaemon::send(fd, R"({"ok":false,"error":{"code":"typing_guard","message":"human is typing in this pane; )"
                               R"(retry later or use --queued [draft_gate:modal]"}})" "\n");
    }
  });
  auto r = e.vuk({"send", "--surface", "4", "body"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "QUEUED (depth 2)\n");
  ASSERT_EQ(d.requests().size(), 2u);
  EXPECT_EQ(params_of(d.requests()[1]),
            json::parse(R"({"absorb_return":true,"from":"cli:send","queued":true,"surface_id":4,"text":"body"})"));
  EXPECT_NE(r.err.find("[send] 사람 입력 감지 — 본문을 큐로 전환(QUEUED depth 2) surface=surface:4\n"), std::string::npos);
  EXPECT_NE(r.err.find("[send] ⚠ 모달 전경([draft_gate:modal]) — 뒤따르는 `vuk send-key surface:4 Return` 을 보내지 마라."),
            std::string::npos);
  EXPECT_NE(r.err.find("[send] (보조 안전망: 창이 떠 있는 동안 데몬은 2.5초 안의 반사 Return 1회만 흡수한다"), std::string::npos);
  // With --clear-first the refusal is final.
  auto clear = e.vuk({"send", "--surface", "4", "--clear-first", "body"});
  EXPECT_EQ(clear.status, 1);
  EXPECT_EQ(d.requests().size(), 3u);
}

TEST(VukE2E, SendKeyChecksAndReports) {
  Env e;
  ScriptedDaemon d(e.socket, [](int fd, const std::string& req) {
    auto p = params_of(req);
    if (p["key"] == "Return" && p["surface_id"] == 5) {
      ScriptedDaemon::send(fd, R"({"ok":true,"result":{"absorbed":true,"ticket_age_ms":120,"body_state":"queued",)"
                               R"("queue_entry_id":"q9"}})" "\n");
    } else if (p["key"] == "Return" && p["surface_id"] == 6) {
      ScriptedDaemon::send(fd, R"({"ok":true,"result":{"held_unbound":{"request_id":"r5","own_caller":false,)"
                               R"("state":"expired"}}})" "\n");
    } else {
      ScriptedDaemon::send(fd, R"({"ok":true,"result":{}})" "\n");
    }
  });
  auto refused = e.vuk({"send-key", "--surface", "5", "--queued", "Tab", "Return"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "error: --queued supports only Return/Enter (got: Tab) — 다른 키는 quiet-time 텍스트 큐에 실을 수 없다\n");
  EXPECT_TRUE(d.requests().empty());
  auto unknown = e.vuk({"send-key", "--surface", "5", "Return", "Frobnicate"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "error: unknown key: Frobnicate\n");
  auto gen = e.vuk({"send-key", "--surface", "5", "--expect-output-gen", "4", "Up", "Up"});
  EXPECT_EQ(gen.err,
            "error: a frame-bound modal key requires exactly one key and one target; read a new frame before the next "
            "key\n");
  EXPECT_TRUE(d.requests().empty());

  auto absorbed = e.vuk({"send-key", "--surface", "5", "Return"});
  EXPECT_EQ(absorbed.status, 0);
  EXPECT_EQ(absorbed.out, "ABSORBED (Return 미전송 · 본문은 큐에서 CR 포함 자동 제출 대기(q9) · 표 나이 120ms)\n");
  EXPECT_EQ(absorbed.err.rfind("[send-key] ⚠ Return 을 보내지 않았다(흡수)", 0), 0u);
  EXPECT_EQ(params_of(d.requests().at(0)),
            json::parse(R"({"key":"Return","pair_return":true,"queued":false,"surface_id":5})"));

  auto key_only = e.vuk({"send-key", "--surface", "6", "Return"});
  EXPECT_EQ(key_only.out,
            "KEY-ONLY Return typed on surface:6: another caller's held text, request r5, was NOT submitted by it - its "
            "window had closed; it was not delivered, and pressing Return again will not send it. See: vuk queue list "
            "--held --full\n");

  e.opts.env["VUK_SURFACE_ID"] = "9";
  auto plain = e.vuk({"send-key", "--surface", "7", "C-c", "Tab"});
  EXPECT_EQ(plain.out, "OK\n");
  auto p = params_of(d.requests().back());
  EXPECT_EQ(p["from"], 9);
  EXPECT_EQ(p["pair_return"], false);
  auto queued = e.vuk({"send-key", "--surface", "7", "--queued", "Enter"});
  EXPECT_EQ(queued.out, "");  // a queued key whose reply has no depth prints nothing
  EXPECT_FALSE(params_of(d.requests().back()).contains("from"));
}

TEST(VukE2E, ReadScreenModes) {
  Env e;
  ScriptedDaemon d(e.socket, [](int fd, const std::string& req) {
    auto p = params_of(req);
    if (p.contains("since_line") && p["since_line"] == 10)
      ScriptedDaemon::send(fd, R"({"ok":true,"result":{"text":"","next_cursor":10,"latest_cursor":10}})" "\n");
    else if (p.contains("since_line"))
      ScriptedDaemon::send(fd, R"({"ok":true,"result":{"text":"l1\nl2","next_cursor":12,"latest_cursor":12,"truncated":false}})"
                               "\n");
    else
      ScriptedDaemon::send(fd, R"({"ok":true,"result":{"text":"$ ls\nfile","rows":35,"quiet_secs":1.5}})" "\n");
  });
  auto screen = e.vuk({"read-screen", "--surface", "2"});
  EXPECT_EQ(screen.out, "$ ls\nfile\n");
  EXPECT_EQ(params_of(d.requests().at(0)), json::parse(R"({"lines":null,"surface_id":2})"));
  auto composer = e.vuk({"read-screen", "--surface", "2", "--composer"});
  EXPECT_EQ(composer.out, "{\"composer\":null,\"quiet_secs\":1.5,\"text\":\"$ ls\\nfile\"}\n");
  EXPECT_EQ(params_of(d.requests().at(1)), json::parse(R"({"composer":true,"surface_id":2})"));
  auto since = e.vuk({"read-screen", "--surface", "2", "--lines", "5", "--since", "3"});
  EXPECT_EQ(since.out, "l1\nl2\n");
  EXPECT_EQ(since.err, "[next_cursor=12 latest=12 truncated=false]\n");
  EXPECT_EQ(params_of(d.requests().at(2)), json::parse(R"({"max_lines":2000,"since_line":3,"surface_id":2})"));
  auto nothing_new = e.vuk({"read-screen", "--surface", "2", "--since", "10"});
  EXPECT_EQ(nothing_new.out, "");
  EXPECT_EQ(nothing_new.err, "[next_cursor=10 latest=10 truncated=null]\n");
  auto last = e.vuk({"read-screen", "--surface", "2", "--lines", "5"});
  EXPECT_EQ(params_of(d.requests().at(4))["lines"], 5);
  // No target at all: the failure goes through the error rule before anything is sent.
  auto no_target = e.vuk({"read-screen"});
  EXPECT_EQ(no_target.status, 1);
  EXPECT_EQ(no_target.err, "error: no --surface/--to given and VUK_SURFACE_ID is not set\n");
  EXPECT_EQ(d.requests().size(), 5u);
}

TEST(VukE2E, WatchExitCodes) {
  Env e;
  ScriptedDaemon d(e.socket, [](int fd, const std::string& req) {
    auto p = params_of(req);
    if (p["pattern"] == "DONE")
      ScriptedDaemon::send(fd, R"({"ok":true,"result":{"matched":true,"line":"DONE ok","line_no":41,"next_cursor":42}})" "\n");
    else if (p["pattern"] == "(")
      ScriptedDaemon::send(fd, R"({"ok":false,"error":{"code":"invalid_params","message":"bad regex"}})" "\n");
    else
      ScriptedDaemon::send(fd, R"({"ok":true,"result":{"matched":false,"reason":"timeout","next_cursor":42}})" "\n");
  });
  auto hit = e.vuk({"watch", "--surface", "1", "--until", "DONE"});
  EXPECT_EQ(hit.status, 0);
  EXPECT_EQ(hit.out, "DONE ok\n");
  EXPECT_EQ(hit.err, "[matched line 41 — next_cursor=42]\n");
  EXPECT_EQ(params_of(d.requests().at(0)),
            json::parse(R"({"pattern":"DONE","since_line":null,"surface_id":1,"timeout_secs":120})"));
  auto miss = e.vuk({"watch", "--surface", "1", "--until", "X", "--timeout", "5", "--since", "40"});
  EXPECT_EQ(miss.status, 3);
  EXPECT_EQ(miss.out, "");
  EXPECT_EQ(miss.err, "[no match: timeout — next_cursor=42]\n");
  auto bad = e.vuk({"watch", "--surface", "1", "--until", "("});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "error: invalid_params: bad regex\n");
}

TEST(VukE2E, SilentDaemonTimesOutInsteadOfHanging) {
  Env e;
  ScriptedDaemon d(e.socket, [](int fd, const std::string&) { ScriptedDaemon::wait_for_close(fd); });
  e.opts.env["VUK_RPC_TIMEOUT_SECS"] = "1";
  e.opts.timeout_seconds = 10;
  auto start = std::chrono::steady_clock::now();
  auto r = e.vuk({"read-screen", "--surface", "1"});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("error: rpc_timeout: vukd 에 연결은 됐지만 'surface.read_text' 응답이 1초 동안 한 바이트도 오지 "
                        "않았다(데몬 wedge 의심).\n처방 ① `vuk ping`",
                        0),
            0u)
      << r.err;
  EXPECT_LT(took, std::chrono::seconds(4));
}

TEST(VukE2E, EventsCursorFilterAndStreamErrors) {
  Env e;
  ScriptedDaemon d(e.socket, [](int fd, const std::string&) {
    ScriptedDaemon::send(fd,
                         "{\"type\":\"ack\",\"latest_seq\":500}\n"
                         "{\"type\":\"event\",\"seq\":7,\"name\":\"channel.outbound.sent\"}\r\n"
                         "{\"type\":\"event\",\"seq\":8,\"name\":\"feed.item.created\"}\n"
                         "not json\n"
                         "{\"type\":\"heartbeat\",\"latest_seq\":900}\n"
                         "{\"type\":\"error\",\"ok\":false,\"error\":{\"code\":\"replay_gap\",\"message\":\"lagged\"}}\n"
                         "{\"type\":\"error\",\"ok\":false,\"error\":{\"code\":\"slow_consumer\"}}\n");
  });
  std::string cursor = (e.dir / "sub" / "c.seq").string();
  auto r = e.vuk({"events", "--filter", "channel.", "--cursor-file", cursor, "--name", "a", "--category", "b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "{\"type\":\"ack\",\"latest_seq\":500}\n"
            "{\"type\":\"event\",\"seq\":7,\"name\":\"channel.outbound.sent\"}\n"
            "not json\n"
            "{\"type\":\"heartbeat\",\"latest_seq\":900}\n"
            "{\"type\":\"error\",\"ok\":false,\"error\":{\"code\":\"replay_gap\",\"message\":\"lagged\"}}\n"
            "{\"type\":\"error\",\"ok\":false,\"error\":{\"code\":\"slow_consumer\"}}\n");
  EXPECT_EQ(r.err,
            "[events] replay_gap: lagged — 커서를 서버 최신 seq 900 로 재설정하고 계속합니다\n"
            "error: slow_consumer\n");
  std::ifstream in(cursor);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "900\n");
  EXPECT_FALSE(std::filesystem::exists(e.dir / "sub" / "c.tmp"));
  EXPECT_EQ(params_of(d.requests().at(0)), json::parse(R"({"after_seq":null,"categories":["b"],"names":["a"]})"));
  // The next run starts from the file; --after-seq wins over it.
  e.vuk({"events", "--cursor-file", cursor});
  EXPECT_EQ(params_of(d.requests().at(1))["after_seq"], 900);
  e.vuk({"events", "--cursor-file", cursor, "--after-seq", "0"});
  EXPECT_EQ(params_of(d.requests().at(2))["after_seq"], 0);
  std::ofstream(cursor) << "abc";
  e.vuk({"events", "--cursor-file", cursor});
  EXPECT_EQ(params_of(d.requests().at(3))["after_seq"], nullptr);
}

TEST(VukE2E, EventsReconnectResumesAtTheAckCursor) {
  Env e;
  std::atomic<int> connection{0};
  ScriptedDaemon d(e.socket, [&](int fd, const std::string&) {
    if (connection++ == 0) {
      ScriptedDaemon::send(fd, "{\"type\":\"ack\",\"latest_seq\":500}\n");  // then the stream closes
    } else {
      ScriptedDaemon::send(fd, "{\"type\":\"error\",\"ok\":false,\"error\":{\"code\":\"gone_for_good\"}}\n");
    }
  });
  auto r = e.vuk({"events", "--reconnect"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "[events] event stream closed; reconnecting in 1s...\nerror: gone_for_good\n");
  ASSERT_EQ(d.requests().size(), 2u);
  EXPECT_EQ(params_of(d.requests()[1])["after_seq"], 500);
}

TEST(VukE2E, AttachCopiesRawBytes) {
  Env e;
  const std::string raw = std::string("\x1b[31mred\x1b[0m\r\n\xff\xfe tail", 21);
  ScriptedDaemon d(e.socket, [&](int fd, const std::string& req) {
    if (params_of(req)["surface_id"] == 3) {
      ScriptedDaemon::send(fd, "{\"ok\":true}\n" + raw.substr(0, 5));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      ScriptedDaemon::send(fd, raw.substr(5));
    } else {
      ScriptedDaemon::send(fd, "{\"ok\":false,\"error\":{\"code\":\"not_found\"}}\n");
    }
  });
  auto r = e.vuk({"attach", "surface:3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, raw);
  EXPECT_EQ(r.err, "[attached surface:3 — Ctrl-C to detach]\n");
  EXPECT_EQ(d.requests().at(0), R"({"id":1,"method":"surface.attach","params":{"surface_id":3}})");
  auto refused = e.vuk({"attach", "4"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "error: attach failed: {\"ok\":false,\"error\":{\"code\":\"not_found\"}}\n");
  auto bad_ref = e.vuk({"attach", "surface:x"});
  EXPECT_EQ(bad_ref.err, "error: invalid surface ref: surface:x\n");
}

TEST(VukE2E, WithoutASocketLaneAwareCommandsSayWhichSocketTheyUse) {
  Env e;
  e.opts.env["VUK_SOCKET"] = std::nullopt;
  const std::string note = "vuk: lane discovery is not built yet; using default socket\n";
  const std::string refused = "error: cannot connect to vukd pipe \\\\.\\pipe\\vuk: No such file or directory (os error 2)\n";
  auto aware = e.vuk({"send", "--surface", "1", "x"});
  EXPECT_EQ(aware.status, 1);
  EXPECT_EQ(aware.err, note + refused);
  std::ofstream(e.dir / "m.txt") << "x";
  auto by_file = e.vuk({"send", "--surface", "1", "--file", (e.dir / "m.txt").string()});
  EXPECT_EQ(by_file.err, refused);
  EXPECT_EQ(e.vuk({"attach", "1"}).err, refused);
  EXPECT_EQ(e.vuk({"read-screen", "--surface", "1"}).err, note + refused);
}

// --- Autostart -------------------------------------------------------------------------------

struct Sibling {
  TempDir bin;
  std::string vuk;
  explicit Sibling(bool with_daemon) {
    vuk = (bin / "vuk").string();
    std::filesystem::copy_file(VUK_BIN, vuk);
    if (with_daemon) std::filesystem::create_symlink(std::filesystem::canonical("/proc/self/exe"), bin / "vukd");
  }
};

RunResult run_tool(const std::string& exe, Env& e, std::vector<std::string> args) {
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return vuk::test::run_program(argv, e.opts);
}

std::string no_socket_error(const std::string& socket) {
  return "cannot connect to vukd pipe " + socket + ": No such file or directory (os error 2)";
}

TEST(VukE2E, AutostartIsForbiddenOrRefusedWithoutStartingAnything) {
  Env e;
  Sibling s(true);
  // Forbidden: the plain connect error, at once.
  auto forbidden = run_tool(s.vuk, e, {"read-screen", "--surface", "1"});
  EXPECT_EQ(forbidden.status, 1);
  EXPECT_EQ(forbidden.err, "error: " + no_socket_error(e.socket) + "\n");
  e.opts.env["VUK_NO_AUTOSTART"] = std::nullopt;
  e.opts.env["ZARKU_NO_AUTOSTART"] = "1";
  EXPECT_EQ(run_tool(s.vuk, e, {"read-screen", "--surface", "1"}).err, "error: " + no_socket_error(e.socket) + "\n");
  e.opts.env["ZARKU_NO_AUTOSTART"] = std::nullopt;

  // A relative socket: two diagnostic lines and status 2.
  e.opts.env["VUK_SOCKET"] = "relative/path";
  auto rel = run_tool(s.vuk, e, {"read-screen", "--surface", "1"});
  EXPECT_EQ(rel.status, 2);
  EXPECT_EQ(rel.err.rfind("[vuk] autostart 거부: 소켓 경로가 상대경로다(relative/path) — ", 0), 0u) << rel.err;
  EXPECT_NE(rel.err.find("\n[vuk] cannot connect to vukd pipe relative/path: "), std::string::npos);

  // A department pack on the base socket.
  e.opts.env["VUK_SOCKET"] = e.socket;
  e.opts.env["VUK_PACK_DIR"] = (e.dir / "pack-dept-sales").string();
  auto pack = run_tool(s.vuk, e, {"attach", "1"});
  EXPECT_EQ(pack.status, 2);
  EXPECT_NE(pack.err.find("[vuk] autostart 거부: 팩 env 가 부서 팩(" + (e.dir / "pack-dept-sales").string() +
                          " · pack-dept-sales)인데 소켓(" + e.socket + ")에 vuk-dept-sales 성분이 없다"),
            std::string::npos)
      << pack.err;
  e.opts.env["VUK_PACK_DIR"] = std::nullopt;

  // A department socket whose pack folder is missing: one line, then the connect error.
  std::string dept_socket = (e.dir / "vuk-dept-ops.sock").string();
  std::filesystem::create_directories(e.dir / "vuk-dept-ops");
  dept_socket = (e.dir / "vuk-dept-ops" / "d.sock").string();
  e.opts.env["VUK_SOCKET"] = dept_socket;
  auto dept = run_tool(s.vuk, e, {"attach", "1"});
  EXPECT_EQ(dept.status, 1);
  EXPECT_NE(dept.err.find("[vuk] 부서 소켓(" + dept_socket + ")의 팩(" + (e.dir / ".vuk" / "pack-dept-ops").string() +
                          ")이 없어 autostart 를 거부한다"),
            std::string::npos)
      << dept.err;
  EXPECT_NE(dept.err.find("error: " + no_socket_error(dept_socket) + "\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dept_socket));

  // No daemon beside the tool.
  Sibling alone(false);
  e.opts.env["VUK_SOCKET"] = e.socket;
  auto lonely = run_tool(alone.vuk, e, {"attach", "1"});
  EXPECT_EQ(lonely.status, 1);
  EXPECT_EQ(lonely.err, "error: " + no_socket_error(e.socket) + " (no sibling vukd to autostart)\n");
}

TEST(VukE2E, AutostartStartsTheSiblingDaemonWithoutThePaneIdentity) {
  Env e;
  Sibling s(true);
  e.opts.env["VUK_NO_AUTOSTART"] = "0";  // only "1" forbids
  e.opts.env["VUK_SURFACE_ID"] = "surface:4";
  e.opts.env["VUK_SEAT_TOKEN"] = "secret-token";
  e.opts.env["VUK_ROLE"] = "master";
  auto r = run_tool(s.vuk, e, {"read-screen", "--surface", "4"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "[vuk] vukd not running — autostarting " + (s.bin / "vukd").string() + "\n");
  auto env = json::parse(r.out);
  EXPECT_EQ(env["VUK_SURFACE_ID"], nullptr);
  EXPECT_EQ(env["VUK_SEAT_TOKEN"], nullptr);
  EXPECT_EQ(env["VUK_ROLE"], nullptr);
  EXPECT_EQ(env["VUK_SOCKET"], e.socket);
}

TEST(VukE2E, SocketOptionReachesTheStartedDaemon) {
  Env e;
  Sibling s(true);
  e.opts.env["VUK_NO_AUTOSTART"] = std::nullopt;
  e.opts.env["VUK_SOCKET"] = std::nullopt;
  auto r = run_tool(s.vuk, e, {"read-screen", "--surface", "4", "--socket", e.socket});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["VUK_SOCKET"], e.socket);
}

TEST(VukE2E, AutostartedDaemonThatComesUpLateIsReported) {
  Env e;
  Sibling s(true);
  e.opts.env["VUK_NO_AUTOSTART"] = std::nullopt;
  e.opts.env["VUK_FAKE_DAEMON_DELAY_MS"] = "5000";
  auto r = run_tool(s.vuk, e, {"attach", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "[vuk] vukd not running — autostarting " + (s.bin / "vukd").string() + "\nerror: " +
                       no_socket_error(e.socket) + " (autostarted vukd did not come up within 4s)\n");
}

TEST(VukE2E, DepartmentSocketGetsItsOwnPack) {
  Env e;
  Sibling s(true);
  e.opts.env["VUK_NO_AUTOSTART"] = std::nullopt;
  std::filesystem::create_directories(e.dir / "vuk-dept-ops");
  std::filesystem::create_directories(e.dir / ".vuk" / "pack-dept-ops");
  std::string dept_socket = (e.dir / "vuk-dept-ops" / "d.sock").string();
  e.opts.env["VUK_SOCKET"] = dept_socket;
  auto r = run_tool(s.vuk, e, {"read-screen", "--surface", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[vuk] 부서 소켓 감지 — 레인 팩 주입(VUK_PACK_DIR=" + (e.dir / ".vuk" / "pack-dept-ops").string() + ")\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(json::parse(r.out)["VUK_PACK_DIR"], (e.dir / ".vuk" / "pack-dept-ops").string());
}

}  // namespace
