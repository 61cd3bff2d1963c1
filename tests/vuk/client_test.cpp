// The daemon client against a scripted socket: request lines, reply decoding, time-outs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "client.hpp"
#include "e2e/vuk_scripted_daemon.hpp"
#include "support/test_env.hpp"
#include "surface_target.hpp"

namespace vuk::tool {
namespace {

using vuk::test::reply_with;
using vuk::test::ScriptedDaemon;
using vuk::test::TempDir;

struct Fixture {
  TempDir dir;
  std::string socket = (dir / "d.sock").string();
};

TEST(VukClient, RequestLineIsCompactSortedAndKeepsUtf8) {
  Json params = Json::object();
  params["text"] = "한글 \"q\"";
  params["surface_id"] = 3;
  params["queued"] = false;
  params["class"] = nullptr;
  EXPECT_EQ(request_line("surface.send_text", params),
            "{\"id\":1,\"method\":\"surface.send_text\",\"params\":{\"class\":null,\"queued\":false,"
            "\"surface_id\":3,\"text\":\"한글 \\\"q\\\"\"}}\n");
}

TEST(VukClient, RepliesAreDecodedAsTheClientReadsThem) {
  struct Case {
    std::string reply;  // written by the daemon, may hold several chunks separated by \x01
    bool ok;
    std::string expect;  // compact result, or the failure text
  };
  const std::vector<Case> cases = {
      {R"({"id":1,"ok":true,"result":{"b":1,"a":"x"}})", true, R"({"a":"x","b":1})"},
      {R"({"id":1,"ok":true})", true, "null"},
      {R"({"id":1,"ok":"true","result":1})", false, "error: unknown error"},
      {R"({"ok":false,"error":{"code":"not_found","message":"surface 9 not found"}})", false,
       "not_found: surface 9 not found"},
      {R"({"ok":false,"error":{"code":7}})", false, "error: unknown error"},
      {R"([1,2])", false, "error: unknown error"},
      {"not json", false, "abi: LenMismatch"},
      {"{\"ok\":true,\x01\"result\":[1,\x01" "2]}", true, "[1,2]"},
      {"{\"ok\":true,\"result\":5}\n{\"ok\":false}", true, "5"},
      {R"({"ok":true,"result":"abc","_flen":5,"_pv":1})", true, "\"abc\""},
      {R"({"ok":true,"result":"abc","_flen":4,"_pv":1})", false, "abi: LenMismatch"},
      {R"({"ok":true,"result":"abc","_flen":4,"_pv":2})", false, "abi: VersionSkew { peer_pv: 2, local_pv: 1 }"},
      {R"({"ok":true,"result":"abc","_flen":4})", false, "abi: VersionSkew { peer_pv: 0, local_pv: 1 }"},
      {R"({"ok":false,"error":{"code":"x","message":"y"},"_flen":26,"_pv":1})", false, "x: y"},
  };
  for (const auto& c : cases) {
    Fixture f;
    ScriptedDaemon d(f.socket, [&](int fd, const std::string&) {
      std::string part;
      for (char ch : c.reply + "\n") {
        if (ch == '\x01') {
          ScriptedDaemon::send(fd, part);
          part.clear();
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else {
          part += ch;
        }
      }
      ScriptedDaemon::send(fd, part);
    });
    auto r = rpc_call_on_socket(f.socket, "x.y", Json::object(), Seconds(5));
    ASSERT_EQ(r.has_value(), c.ok) << c.reply << " -> " << (r ? r->dump() : r.error());
    EXPECT_EQ(r ? r->dump() : r.error(), c.expect) << c.reply;
  }
}

TEST(VukClient, CloseBeforeReplyAndMissingSocket) {
  Fixture f;
  {
    ScriptedDaemon d(f.socket, [](int fd, const std::string&) { ScriptedDaemon::send(fd, "{\"ok\":tr"); });
    auto r = rpc_call_on_socket(f.socket, "surface.close", Json::object(), Seconds(5));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "vukd 가 'surface.close' 응답 없이 연결을 끊었다(요청은 전달됐을 수 있다 — 비멱등 명령은 재시도 전 상태를 먼저 "
              "확인하라).");
  }
  auto r = rpc_call_on_socket(f.socket, "m", Json::object(), Seconds(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "open " + f.socket + ": No such file or directory (os error 2)");
}

TEST(VukClient, SilenceEndsInTheTimeoutTextButFlowingRepliesDoNot) {
  Fixture f;
  ScriptedDaemon d(f.socket, [](int fd, const std::string& req) {
    if (req.find("slow") != std::string::npos) {
      // Six chunks 150 ms apart: longer than the time-out in total, never silent that long.
      std::string reply = "{\"ok\":true,\"result\":\"abcdef\"}\n";
      for (std::size_t i = 0; i < reply.size(); i += 6) {
        ScriptedDaemon::send(fd, reply.substr(i, 6));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
      }
      return;
    }
    ScriptedDaemon::wait_for_close(fd);
  });
  auto start = std::chrono::steady_clock::now();
  auto r = rpc_call_on_socket(f.socket, "surface.list", Json::object(), Seconds(1));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), rpc_timeout_text("surface.list", 1));
  EXPECT_NE(r.error().find("'surface.list' 응답이 1초 동안 한 바이트도 오지 않았다"), std::string::npos);
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_GE(took, std::chrono::milliseconds(900));

  auto slow = rpc_call_on_socket(f.socket, "slow", Json::object(), Seconds(0.5));
  ASSERT_TRUE(slow) << slow.error();
  EXPECT_EQ(*slow, "abcdef");
}

TEST(VukClient, BudgetedCalls) {
  Fixture f;
  ScriptedDaemon d(f.socket, [](int fd, const std::string&) { ScriptedDaemon::wait_for_close(fd); });
  auto past = rpc_call_with_budget(f.socket, "m", Json::object(), std::chrono::steady_clock::now());
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), "budget_exhausted: 예산 소진 — 왕복을 시작하지 않는다");
  EXPECT_TRUE(d.requests().empty());
  auto r = rpc_call_with_budget(f.socket, "m", Json::object(),
                                std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("rpc_budget: 총예산 ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("ms 안에 응답이 없다(연결·왕복 포함) — 이 왕복을 버린다"), std::string::npos);
}

TEST(VukClient, WaitTimeoutSecs) {
  struct Case {
    Json params;
    std::uint64_t want;
  };
  const std::vector<Case> cases = {
      {Json::parse(R"({"timeout_secs":600})"), 600},   {Json::parse(R"({"timeout_secs":"+42"})"), 42},
      {Json::parse(R"({"timeout_secs":-1})"), 120},    {Json::parse(R"({"timeout_secs":1.5})"), 120},
      {Json::parse(R"({"timeout_secs":"+"})"), 120},   {Json::parse(R"({"timeout_secs":"1x"})"), 120},
      {Json::parse(R"({"timeout_secs":""})"), 120},    {Json::parse(R"({})"), 120},
      {Json::parse(R"({"timeout_secs":"99999999999999999999"})"), 120},
  };
  for (const auto& c : cases) EXPECT_EQ(wait_timeout_secs(c.params), c.want) << c.params.dump();
}

std::optional<double> timeout_for(const char* env, const char* method, const char* params) {
  if (env) ::setenv("VUK_RPC_TIMEOUT_SECS", env, 1);
  else ::unsetenv("VUK_RPC_TIMEOUT_SECS");
  ::unsetenv("ZARKU_RPC_TIMEOUT_SECS");
  ::unsetenv("PELTO_RPC_TIMEOUT_SECS");
  auto t = rpc_read_timeout(method, Json::parse(params));
  if (!t) return std::nullopt;
  return t->count();
}

TEST(VukClient, ReadTimeoutPolicy) {
  EXPECT_EQ(timeout_for(nullptr, "surface.list", "{}"), 40);
  EXPECT_EQ(timeout_for(nullptr, "events.stream", "{}"), std::nullopt);
  EXPECT_EQ(timeout_for(nullptr, "surface.attach", "{}"), std::nullopt);
  EXPECT_EQ(timeout_for("0", "surface.wait_for", R"({"timeout_secs":600})"), std::nullopt);
  EXPECT_EQ(timeout_for("100000", "surface.list", "{}"), 86400);
  EXPECT_EQ(timeout_for("abc", "surface.list", "{}"), 40);
  EXPECT_EQ(timeout_for(" +90 ", "surface.list", "{}"), 90);
  EXPECT_EQ(timeout_for(nullptr, "surface.wait_for", R"({"timeout_secs":600})"), 630);
  EXPECT_EQ(timeout_for(nullptr, "surface.wait_for", R"({"timeout_secs":5000})"), 3630);
  EXPECT_EQ(timeout_for(nullptr, "surface.wait_for", "{}"), 150);
  EXPECT_EQ(timeout_for("900", "surface.wait_for", R"({"timeout_secs":10})"), 900);
  EXPECT_EQ(timeout_for(nullptr, "feed.push", R"({"wait":"true","timeout_secs":600})"), 40);
  EXPECT_EQ(timeout_for(nullptr, "feed.push", R"({"wait":true,"timeout_secs":600})"), 630);
}

TEST(VukClient, RoleGlob) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const std::vector<Case> cases = {
      {"reviewer-*", "reviewer-1", true}, {"rev*er-*", "reviewer-1", true}, {"Reviewer-*", "reviewer-1", false},
      {"*", "", true},                    {"*", "아무개", true},            {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},           {"reviewer", "reviewer-1", false}, {"리뷰*", "리뷰어", true},
      {"?", "a", false},                  {"**", "x", true},                {"a*", "ba", false},
  };
  for (const auto& c : cases) EXPECT_EQ(role_glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(VukClient, TargetResolution) {
  Fixture f;
  ScriptedDaemon d(f.socket, [](int fd, const std::string& req) {
    auto j = Json::parse(req);
    if (j["method"] == "surface.list") {
      ScriptedDaemon::send(fd, R"({"ok":true,"result":{"surfaces":[)"
                               R"({"surface_id":1,"role":"reviewer-1","exited":false,"agent":""},)"
                               R"({"surface_id":2,"role":"reviewer-2","exited":true},)"
                               R"({"surface_id":3,"role":"reviewer-3"},)"
                               R"({"surface_id":4,"role":"master","exited":false,"agent":"claude","agent_alive":true}]}})"
                               "\n");
    } else if (j["params"]["role"] == "master") {
      ScriptedDaemon::send(fd, R"({"ok":true,"result":{"surface_id":4}})" "\n");
    } else if (j["params"]["role"] == "odd") {
      ScriptedDaemon::send(fd, R"({"ok":true,"result":{"surface_id":"4"}})" "\n");
    } else {
      ScriptedDaemon::send(fd, R"({"ok":false,"error":{"code":"not_found","message":"no role"}})" "\n");
    }
  });
  ::setenv("VUK_SOCKET", f.socket.c_str(), 1);
  ::setenv("VUK_NO_AUTOSTART", "1", 1);
  ::unsetenv("VUK_SURFACE_ID");
  using Opt = std::optional<std::string>;
  auto glob = resolve_target_surfaces(Opt("9"), Opt("reviewer-*"));
  ASSERT_TRUE(glob) << glob.error();
  EXPECT_EQ(*glob, std::vector<std::uint64_t>{1});
  EXPECT_EQ(resolve_target_surfaces(std::nullopt, Opt("*")).value(), (std::vector<std::uint64_t>{1, 4}));
  EXPECT_EQ(resolve_target_surfaces(std::nullopt, Opt("Reviewer-*")).error(), "no live roles match 'Reviewer-*'");
  EXPECT_EQ(resolve_target_surface(Opt("7"), Opt("master")).value(), 4u);
  EXPECT_EQ(resolve_target_surface(std::nullopt, Opt("odd")).error(), "role 'odd' resolved to invalid surface");
  EXPECT_EQ(resolve_target_surface(std::nullopt, Opt("ghost")).error(), "not_found: no role");
  EXPECT_EQ(resolve_target_surface(Opt(" +12 "), std::nullopt).value(), 12u);
  EXPECT_EQ(resolve_target_surface(Opt("surface:12"), std::nullopt).value(), 12u);
  EXPECT_EQ(resolve_target_surface(Opt("surface:"), std::nullopt).error(), "invalid surface ref: surface:");
  EXPECT_EQ(resolve_target_surface(Opt("-3"), std::nullopt).error(), "invalid surface ref: -3");
  EXPECT_EQ(resolve_target_surface(std::nullopt, std::nullopt).error(),
            "no --surface/--to given and VUK_SURFACE_ID is not set");
  ::setenv("VUK_SURFACE_ID", "surface:5", 1);
  EXPECT_EQ(resolve_target_surface(std::nullopt, std::nullopt).value(), 5u);
  ::setenv("VUK_SURFACE_ID", "abc", 1);
  EXPECT_EQ(resolve_target_surface(std::nullopt, std::nullopt).error(),
            "no --surface/--to given and VUK_SURFACE_ID is not set");
  ::unsetenv("VUK_SURFACE_ID");

  EXPECT_EQ(find_surface_row(4).value()["agent"], "claude");
  EXPECT_EQ(find_surface_row(8).error(), "surface 8 not found");
  EXPECT_EQ(surface_agent_alive(4), AgentAlive::Alive);
  EXPECT_EQ(surface_agent_alive(1), AgentAlive::CannotTell);
  auto rows = Json::parse(R"([{"surface_id":1,"agent":""},{"surface_id":4,"agent":"claude"}])");
  EXPECT_EQ(row_agent(rows, 1), std::nullopt);
  EXPECT_EQ(row_agent(rows, 4), "claude");
}

}  // namespace
}  // namespace vuk::tool
