// Panes through the real daemon: creation, reading, waiting, attach, resize, close, the pane's
// environment, the exit and close events, and the health rules on pane output.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "platform/process.hpp"
#include "support/daemon_harness.hpp"
#include "support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vuk::test::DaemonHarness;
using vuk::test::RawClient;
using vuk::test::eventually;

DaemonHarness::Options shell_options() {
  DaemonHarness::Options o;
  o.env["VUK_SHELL"] = "/bin/sh";
  o.env["VUK_APPROVAL_SECRET_B64"] = "c2lnbmluZy1rZXk=";
  return o;
}

json create(RawClient& c, json params) {
  auto r = c.request({{"id", 1}, {"method", "surface.create"}, {"params", std::move(params)}});
  EXPECT_EQ(r["ok"], true) << r;
  return r["result"];
}

json call(RawClient& c, const std::string& method, json params) {
  return c.request({{"id", 2}, {"method", method}, {"params", std::move(params)}});
}

// Events of the stream on `c` until one named `name` arrives (or the time runs out).
std::optional<json> next_event(RawClient& c, const std::string& name, std::chrono::seconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto line = c.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (!line) return std::nullopt;
    auto ev = json::parse(*line);
    if (ev.value("name", "") == name) return ev;
  }
  return std::nullopt;
}

RawClient event_stream(DaemonHarness& d) {
  auto c = d.connect();
  c.send(R"({"id":0,"method":"events.stream","params":{}})" "\n");
  auto ack = c.read_json();
  EXPECT_EQ(ack["type"], "ack") << ack;
  return c;
}

TEST(VukdSurface, ShellPaneShowsItsPromptAndScrollback) {
  DaemonHarness d(shell_options());
  auto c = d.connect();
  auto created = create(c, {{"env", {{"PS1", "vuk-prompt> "}}}, {"title", "shell"}});
  const auto id = created["surface_id"];
  EXPECT_EQ(created["surface_ref"], "surface:" + std::to_string(id.get<int>()));
  EXPECT_GT(created["pid"].get<int>(), 0);
  ASSERT_TRUE(eventually([&] {
    auto r = call(c, "surface.read_text", {{"surface_id", id}});
    return r["result"]["text"].get<std::string>().find("vuk-prompt> ") != std::string::npos;
  }));
  auto screen = call(c, "surface.read_text", {{"surface_id", id}});
  EXPECT_EQ(screen["result"]["rows"], 35);
  auto list = call(c, "surface.list", json::object());
  ASSERT_EQ(list["result"]["surfaces"].size(), 1u);
  EXPECT_EQ(list["result"]["surfaces"][0]["title"], "shell");
  EXPECT_EQ(list["result"]["surfaces"][0]["exited"], false);
  call(c, "surface.close", {{"surface_id", id}});
}

TEST(VukdSurface, CursorAndTailReadsOfTheLines) {
  DaemonHarness d(shell_options());
  auto c = d.connect();
  auto id = create(c, {{"cmd", "for i in 1 2 3 4 5; do echo line-$i; done; sleep 5"}})["surface_id"];
  ASSERT_TRUE(eventually([&] {
    return call(c, "surface.read_text", {{"surface_id", id}, {"lines", 10}})["result"]["latest_cursor"] == 5;
  }));
  auto tail = call(c, "surface.read_text", {{"surface_id", id}, {"lines", 2}})["result"];
  EXPECT_EQ(tail["text"], "line-4\nline-5");
  EXPECT_TRUE(tail["rows"].is_null());
  auto cur = call(c, "surface.read_text", {{"surface_id", id}, {"since_line", 1}, {"max_lines", 2}})["result"];
  EXPECT_EQ(cur["text"], "line-2\nline-3");
  EXPECT_EQ(cur["next_cursor"], 3);
  EXPECT_EQ(cur["latest_cursor"], 5);
  EXPECT_EQ(cur["truncated"], false);
  auto end = call(c, "surface.read_text", {{"surface_id", id}, {"since_line", 5}})["result"];
  EXPECT_EQ(end["text"], "");
  EXPECT_EQ(end["line_count"], 0);
  EXPECT_EQ(end["next_cursor"], 5);
  auto missing = call(c, "surface.read_text", {{"surface_id", 999}});
  EXPECT_EQ(missing["error"], json({{"code", "not_found"}, {"message", "surface 999 not found"}}));
  call(c, "surface.close", {{"surface_id", id}});
}

TEST(VukdSurface, WaitForMatchesTimesOutAndSeesTheExit) {
  DaemonHarness d(shell_options());
  auto c = d.connect();
  auto id = create(c, {{"cmd", "sleep 0.5; echo READY-42; sleep 1.5; echo bye"}})["surface_id"];
  auto hit = call(c, "surface.wait_for", {{"surface_id", id}, {"pattern", "READY-\\d+"}, {"timeout_secs", 10}});
  EXPECT_EQ(hit["result"], json({{"matched", true}, {"line", "READY-42"}, {"line_no", 0}, {"next_cursor", 1}})) << hit;
  auto miss = call(c, "surface.wait_for",
                   {{"surface_id", id}, {"pattern", "never"}, {"since_line", 1}, {"timeout_secs", 0}});
  EXPECT_EQ(miss["result"], json({{"matched", false}, {"reason", "timeout"}, {"next_cursor", 1}}));
  auto gone = call(c, "surface.wait_for", {{"surface_id", id}, {"pattern", "never"}, {"since_line", 1}});
  EXPECT_EQ(gone["result"], json({{"matched", false}, {"reason", "surface_exited"}, {"next_cursor", 2}}));
  auto bad = call(c, "surface.wait_for", {{"surface_id", id}, {"pattern", "("}});
  EXPECT_EQ(bad["error"]["message"], "bad regex: missing closing parenthesis at offset 1");
  // The connection goes on after a wait.
  EXPECT_EQ(c.request({{"id", 3}, {"method", "system.ping"}})["result"], "pong");
}

TEST(VukdSurface, AttachStreamsTheRedrawThenRawOutputAndEndsWithThePane) {
  DaemonHarness d(shell_options());
  auto c = d.connect();
  auto id = create(c, {{"cmd", "printf 'first-screen\\n'; sleep 1; printf 'later-\\033[1mbold\\033[0m\\n'; sleep 0.5"}})
                ["surface_id"];
  ASSERT_TRUE(eventually([&] {
    return call(c, "surface.read_text", {{"surface_id", id}})["result"]["text"].get<std::string>().find(
               "first-screen") != std::string::npos;
  }));
  auto a = d.connect();
  ASSERT_TRUE(a.send(json({{"id", 5}, {"method", "surface.attach"}, {"params", {{"surface_id", id}}}}).dump() + "\n"));
  auto ack = a.read_json();
  EXPECT_EQ(ack["result"], json({{"attached", id}})) << ack;
  std::string raw;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline && raw.find("\x1b[0m") == std::string::npos) {
    auto line = a.read_line(2s);
    if (!line) break;
    raw += *line + "\n";
  }
  auto redraw_at = raw.find("first-screen");
  auto later_at = raw.find("later-\x1b[1mbold\x1b[0m");
  ASSERT_NE(redraw_at, std::string::npos) << raw;
  ASSERT_NE(later_at, std::string::npos) << raw;  // the raw chunk, byte for byte
  EXPECT_LT(redraw_at, later_at);
  EXPECT_TRUE(a.closed_within(5s));  // the pane exits: the attach ends
  auto missing = call(c, "surface.attach", {{"surface_id", 4242}});
  EXPECT_EQ(missing["error"]["code"], "not_found");
  EXPECT_EQ(c.request({{"id", 3}, {"method", "system.ping"}})["result"], "pong");
}

TEST(VukdSurface, ResizeChangesThePtyAndTheScreen) {
  DaemonHarness d(shell_options());
  auto c = d.connect();
  auto id = create(c, {{"cmd", "trap 'stty size' WINCH; i=0; while [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done"}})
                ["surface_id"];
  auto r = call(c, "surface.resize", {{"surface_id", id}, {"rows", 40}});
  EXPECT_EQ(r["result"], json({{"surface_id", id}, {"rows", 40}, {"cols", 120}})) << r;
  auto seen = call(c, "surface.wait_for", {{"surface_id", id}, {"pattern", "^40 120$"}, {"since_line", 0}, {"timeout_secs", 5}});
  EXPECT_EQ(seen["result"]["matched"], true) << seen;
  EXPECT_EQ(call(c, "surface.read_text", {{"surface_id", id}})["result"]["rows"], 40);
  auto bad = call(c, "surface.resize", {{"surface_id", id}, {"cols", 0}});
  EXPECT_EQ(bad["error"]["message"], "cols out of range (1..=4000): 0");
  call(c, "surface.close", {{"surface_id", id}});
}

TEST(VukdSurface, CloseEndsTheWholeProcessGroupWithItsEvents) {
  DaemonHarness d(shell_options());
  auto events = event_stream(d);
  auto c = d.connect();
  auto created = create(c, {{"cmd", "sleep 300 & sleep 300 & wait"}});
  const auto id = created["surface_id"];
  const auto pid = created["pid"].get<std::uint32_t>();
  ASSERT_TRUE(eventually([&] { return vuk::platform::live_descendants(pid).size() == 2; }));
  auto kids = vuk::platform::live_descendants(pid);
  auto closed = call(c, "surface.close", {{"surface_id", id}});
  EXPECT_EQ(closed["result"], json({{"surface_id", id}, {"closed", true}, {"cause", "OwnerClose"}})) << closed;
  EXPECT_TRUE(eventually([&] {
    return !vuk::platform::process_alive(pid) && !vuk::platform::process_alive(kids[0]) &&
           !vuk::platform::process_alive(kids[1]);
  }));
  // The pane's output may end (surface.exited) before the close is announced.
  std::map<std::string, json> seen;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (seen.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    auto line = events.read_line(2s);
    if (!line) break;
    auto ev = json::parse(*line);
    std::string name = ev.value("name", "");
    if (name == "surface.created" || name == "surface.closed" || name == "surface.exited") seen[name] = ev;
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen["surface.created"]["payload"]["cmd"], "sleep 300 & sleep 300 & wait");
  EXPECT_EQ(seen["surface.closed"]["payload"], json({{"surface_ref", "surface:" + std::to_string(id.get<int>())},
                                                     {"descendants_killed", 2}}));
  EXPECT_EQ(seen["surface.exited"]["surface_id"], id);
  auto again = call(c, "surface.close", {{"surface_id", id}});
  EXPECT_EQ(again["error"], json({{"code", "not_found"}, {"message", "surface " + std::to_string(id.get<int>()) + " not found"}}));
}

TEST(VukdSurface, ExitedPaneIsMarkedAndAnnounced) {
  DaemonHarness d(shell_options());
  auto events = event_stream(d);
  auto c = d.connect();
  auto id = create(c, {{"cmd", "echo done"}, {"role", "worker"}})["surface_id"];
  auto ev = next_event(events, "surface.exited");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->at("payload"), json({{"surface_ref", "surface:" + std::to_string(id.get<int>())},
                                     {"role", "worker"},
                                     {"agent", nullptr}}));
  EXPECT_EQ(ev->at("category"), "surface");
  auto list = call(c, "surface.list", json::object());
  EXPECT_EQ(list["result"]["surfaces"][0]["exited"], true);
  EXPECT_EQ(list["result"]["surfaces"][0]["role"], "worker");
}

TEST(VukdSurface, PaneEnvironmentIsTheContract) {
  DaemonHarness d(shell_options());
  auto c = d.connect();
  auto created = create(c, {{"cmd", "env; sleep 3"}, {"role", "worker"}, {"env", {{"EXTRA", "x"}, {"VUK_SEAT_TOKEN", "forged"}, {"NUM", 5}}}});
  const auto id = created["surface_id"];
  ASSERT_EQ(call(c, "surface.wait_for", {{"surface_id", id}, {"pattern", "^VUK_SURFACE_REF="}, {"since_line", 0}})["result"]["matched"], true);
  std::this_thread::sleep_for(200ms);  // the rest of env's output
  auto text = call(c, "surface.read_text", {{"surface_id", id}, {"since_line", 0}})["result"]["text"].get<std::string>();
  std::map<std::string, std::string> env;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    auto line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (auto eq = line.find('='); eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  EXPECT_EQ(env["TERM"], "xterm-256color");
  EXPECT_EQ(env["PYTHONUTF8"], "1");
  EXPECT_TRUE(env["LANG"].find("UTF") != std::string::npos || env["LANG"].find("utf") != std::string::npos);
  EXPECT_EQ(env["VUK_SOCKET"], d.pipe_name());
  EXPECT_EQ(env["VUK_SURFACE_ID"], std::to_string(id.get<int>()));
  EXPECT_EQ(env["VUK_SURFACE_REF"], "surface:" + std::to_string(id.get<int>()));
  EXPECT_EQ(env["VUK_ROLE"], "worker");
  EXPECT_EQ(env["EXTRA"], "x");
  EXPECT_EQ(env.count("NUM"), 0u);
  EXPECT_TRUE(env.count("VUK_PACK_DIR"));
  EXPECT_TRUE(std::regex_match(env["VUK_SEAT_TOKEN"], std::regex("[0-9a-f]+-[0-9a-f]+\\.[0-9a-f]{32}"))) << env["VUK_SEAT_TOKEN"];
  EXPECT_EQ(env.count("VUK_APPROVAL_SECRET_B64"), 0u);  // the daemon's signing key stays with it
  call(c, "surface.close", {{"surface_id", id}});
}

TEST(VukdSurface, HealthRuleFiresOnPaneOutputButNotOnQuotedMention) {
  DaemonHarness d(shell_options());
  auto events = event_stream(d);
  auto c = d.connect();
  auto id = create(c, {{"cmd", "echo 'he said \"not logged in\" yesterday'; sleep 0.3; echo 'Error: 401 Unauthorized'; sleep 2"}})
                ["surface_id"];
  auto ev = next_event(events, "health.alert");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->at("surface_id"), id);
  EXPECT_EQ(ev->at("payload")["rule"], "auth_401");  // the quoted mention raised nothing
  EXPECT_EQ(ev->at("payload")["source"], "pty_scrollback");
  call(c, "surface.close", {{"surface_id", id}});
}

TEST(VukdSurface, CreateRefusals) {
  DaemonHarness d(shell_options());
  auto c = d.connect();
  struct Case {
    json params;
    std::string code, message;
  } cases[] = {
      {{{"rows", 0}}, "invalid_params", "rows out of range (1..=1000): 0"},
      {{{"cols", 4001}}, "invalid_params", "cols out of range (1..=4000): 4001"},
      {{{"role", "owner"}}, "invalid_params", "role 'owner' is reserved (daemon-derived identity grade — not claimable)"},
      {{{"lease", 5}}, "lease_stale",
       "surface.create: lease 5 is stale (current []) — this runner no longer owns the boot run"},
      {{{"cwd", "/nonexistent/vuk/folder"}}, "spawn_failed", ""},
  };
  for (auto& k : cases) {
    auto r = call(c, "surface.create", k.params);
    EXPECT_EQ(r["error"]["code"], k.code) << r;
    if (!k.message.empty()) {
      EXPECT_EQ(r["error"]["message"], k.message);
    }
  }
  auto first = create(c, {{"cmd", "sleep 3"}, {"idempotency_key", "k1"}});
  auto again = call(c, "surface.create", {{"cmd", "sleep 3"}, {"idempotency_key", "k1"}});
  EXPECT_EQ(again["result"]["surface_id"], first["surface_id"]);
  EXPECT_EQ(again["result"]["idempotent_reuse"], true);
  auto master = create(c, {{"cmd", "sleep 3"}, {"role", "master"}});
  auto second = call(c, "surface.create", {{"cmd", "sleep 3"}, {"role", "master"}});
  EXPECT_EQ(second["error"]["code"], "claim_denied");
  // The failed spawn used up id 1.
  EXPECT_EQ(first["surface_id"], 2);
  for (auto id : {first["surface_id"], master["surface_id"]}) call(c, "surface.close", {{"surface_id", id}});
}

}  // namespace

namespace {

// A master seat reaps an exited pane: the request comes from a process inside the master pane.
TEST(VukdSurface, MasterSeatReapsAnExitedPane) {
  auto opts = shell_options();
  opts.env["VUK_REAP_EXITED_NONROLE_GRACE_SECS"] = "0";
  DaemonHarness d(opts);
  auto events = event_stream(d);
  auto c = d.connect();
  auto dead = create(c, {{"cmd", "true"}})["surface_id"];
  ASSERT_TRUE(eventually([&] {
    return call(c, "surface.list", json::object())["result"]["surfaces"][0]["exited"] == true;
  }));
  // From outside any pane the reap is refused.
  auto anon = call(c, "surface.reap", {{"surface_id", dead}});
  EXPECT_EQ(anon["error"]["code"], "reap_denied");
  EXPECT_NE(anon["error"]["message"].get<std::string>().find("caller_unresolved"), std::string::npos);
  const std::string script =
      "import socket,sys\n"
      "s=socket.socket(socket.AF_UNIX)\n"
      "s.connect(sys.argv[1])\n"
      "s.sendall(b'{\"id\":1,\"method\":\"surface.reap\",\"params\":{\"surface_id\":" +
      std::to_string(dead.get<int>()) +
      "}}\\n')\n"
      "print('REPLY', s.makefile().readline().strip())\n";
  auto master = create(c, {{"role", "master"},
                           {"cmd", "python3 -c \"$VUK_T_SCRIPT\" \"$VUK_T_SOCK\"; sleep 2"},
                           {"env", {{"VUK_T_SCRIPT", script}, {"VUK_T_SOCK", d.socket_file().string()}}}})["surface_id"];
  auto seen = call(c, "surface.wait_for", {{"surface_id", master}, {"pattern", "^REPLY "}, {"since_line", 0}, {"timeout_secs", 10}});
  ASSERT_EQ(seen["result"]["matched"], true) << seen;
  auto reply = json::parse(seen["result"]["line"].get<std::string>().substr(6));
  EXPECT_EQ(reply["result"], json({{"surface_id", dead}, {"reaped", true}, {"role", nullptr}})) << reply;
  auto ev = next_event(events, "surface.reaped");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->at("payload")["by_surface"], master);
  EXPECT_EQ(ev->at("payload")["by_role"], "master");
  EXPECT_EQ(ev->at("payload")["reason"], "manual_reclaim");
  EXPECT_EQ(call(c, "surface.read_text", {{"surface_id", dead}})["error"]["code"], "not_found");
}

}  // namespace

namespace {

// A seat may close what it created, not another seat's pane; the requests come from a process
// inside a worker pane.
TEST(VukdSurface, SeatClosesOnlyWhatItCreated) {
  DaemonHarness d(shell_options());
  auto events = event_stream(d);
  auto c = d.connect();
  auto other = create(c, {{"cmd", "sleep 5"}})["surface_id"];
  const std::string script =
      "import socket,sys,json\n"
      "s=socket.socket(socket.AF_UNIX)\n"
      "s.connect(sys.argv[1])\n"
      "f=s.makefile()\n"
      "def call(m,p):\n"
      "  s.sendall((json.dumps({'id':1,'method':m,'params':p})+'\\n').encode())\n"
      "  return json.loads(f.readline())\n"
      "print('DENY', json.dumps(call('surface.close',{'surface_id':" + std::to_string(other.get<int>()) + "})))\n"
      "new=call('surface.create',{'cmd':'sleep 5'})['result']['surface_id']\n"
      "print('OWN', json.dumps(call('surface.close',{'surface_id':new,'cause':'reap'})))\n";
  auto worker = create(c, {{"role", "worker"},
                           {"cmd", "python3 -c \"$VUK_T_SCRIPT\" \"$VUK_T_SOCK\"; sleep 2"},
                           {"env", {{"VUK_T_SCRIPT", script}, {"VUK_T_SOCK", d.socket_file().string()}}}})["surface_id"];
  auto deny = call(c, "surface.wait_for", {{"surface_id", worker}, {"pattern", "^DENY "}, {"since_line", 0}, {"timeout_secs", 10}});
  ASSERT_EQ(deny["result"]["matched"], true) << deny;
  auto denied = json::parse(deny["result"]["line"].get<std::string>().substr(5));
  EXPECT_EQ(denied["error"]["code"], "close_denied");
  EXPECT_EQ(denied["error"]["message"],
            "surface.close denied: caller (surface " + std::to_string(worker.get<int>()) +
                ") may only close its own or created surface, not surface " + std::to_string(other.get<int>()));
  auto own = call(c, "surface.wait_for", {{"surface_id", worker}, {"pattern", "^OWN "}, {"since_line", 0}, {"timeout_secs", 10}});
  ASSERT_EQ(own["result"]["matched"], true) << own;
  auto closed = json::parse(own["result"]["line"].get<std::string>().substr(4));
  EXPECT_EQ(closed["result"]["closed"], true) << closed;
  EXPECT_EQ(closed["result"]["cause"], "Reap");
  auto rollback = next_event(events, "surface.close_rollback");
  ASSERT_TRUE(rollback);
  EXPECT_EQ(rollback->at("payload")["creator_surface"], worker);
  EXPECT_EQ(call(c, "surface.list", json::object())["result"]["surfaces"][0]["surface_id"], other);
  call(c, "surface.close", {{"surface_id", other}});
}

}  // namespace
