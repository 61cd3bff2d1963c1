// The real daemon's dispatcher: exact and unknown names, identity, and the kill switch with
// autopilot.json across restarts, damage and failed writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "support/daemon_harness.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using vuk::test::DaemonHarness;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

json call(DaemonHarness& d, const std::string& method, json params = json::object()) {
  return d.connect().request({{"id", 1}, {"method", method}, {"params", std::move(params)}});
}

TEST(VukdDispatch, UnknownNamesAndFamiliesWithoutDispatchers) {
  DaemonHarness d;
  for (std::string m : {"system.Ping", "nope", "team.token", "trash.list", "repair.", "channel.x",
                        "surface.send_text", "surface.reap_due"}) {
    auto r = call(d, m);
    EXPECT_EQ(r["error"], json({{"code", "method_not_found"}, {"message", "unknown method: " + m}})) << m;
  }
}

TEST(VukdDispatch, RequestEnvelopeForms) {
  DaemonHarness d;
  struct Case {
    const char* line;
    std::optional<const char*> code;      // none: answered "pong"
    const char* message_start;
  };
  const Case cases[] = {
      {R"({"method":"system.ping"})", std::nullopt, ""},
      {R"([7,"system.ping"])", std::nullopt, ""},
      {R"([7,"system.ping",null])", std::nullopt, ""},
      {R"({"method":"system.ping","params":[1],"extra":1}  )", std::nullopt, ""},
      {R"({"id":1,"id":2,"method":"system.ping"})", "parse_error", "duplicate field `id`"},
      {R"({"id":3,"method":5})", "parse_error", "invalid type: integer `5`"},
      {R"({"id":3,"method":"system.ping"} x)", "parse_error", "trailing characters"},
      {R"([7])", "parse_error", "invalid length 1, expected struct Request with 3 elements"},
      {R"([7,"system.ping",null,1])", "parse_error", "trailing characters"},
      {R"({"id":3})", "parse_error", "missing field `method`"},
  };
  for (const auto& c : cases) {
    auto client = d.connect();
    ASSERT_TRUE(client.send(std::string(c.line) + "\n"));
    json r = client.read_json();
    if (!c.code) {
      EXPECT_EQ(r["result"], "pong") << c.line;
      continue;
    }
    EXPECT_EQ(r["id"], nullptr) << c.line;
    EXPECT_EQ(r["error"]["code"], *c.code) << c.line;
    EXPECT_TRUE(r["error"]["message"].get<std::string>().starts_with(c.message_start)) << c.line << " " << r;
  }
  // A params that is not an object reads as no parameters at all.
  EXPECT_EQ(call(d, "system.pause", json::array({"reason"}))["result"]["paused"], true);
  EXPECT_FALSE(call(d, "system.gate_check")["result"].contains("reason"));
}

TEST(VukdDispatch, IdentifyFromOutsideAnyPane) {
  DaemonHarness d;
  auto r = call(d, "system.identify")["result"];
  EXPECT_EQ(r["caller"], nullptr);
  EXPECT_EQ(r["socket_path"], d.pipe_name());
  EXPECT_EQ(r["daemon_pid"], d.pid());
  EXPECT_EQ(r["version"], "0.15.5");
  EXPECT_EQ(r["surface_count"], 0);
  EXPECT_TRUE(r["started_at"].is_number_float());
  EXPECT_TRUE(std::regex_match(r["incarnation"].get<std::string>(), std::regex("[0-9a-f]+-[0-9a-f]+")));
  EXPECT_TRUE(r["latest_seq"].is_number_unsigned());
  EXPECT_EQ(call(d, "system.identify", {{"caller", {1, 2}}})["result"]["caller"], json({1, 2}));
}

TEST(VukdDispatch, PauseSurvivesRestartAndResumeClearsIt) {
  auto d = std::make_unique<DaemonHarness>();
  EXPECT_EQ(call(*d, "system.gate_check")["result"], json({{"paused", false}, {"since", nullptr}}));
  auto p = call(*d, "system.pause", {{"reason", "  nightly maintenance "}});
  EXPECT_EQ(p["result"], json({{"paused", true}, {"still_writing", 0}}));
  auto before = call(*d, "system.gate_check")["result"];
  EXPECT_EQ(before["reason"], "nightly maintenance");
  EXPECT_TRUE(before.contains("actor_pid"));  // this test process
  const fs::path file = d->data_dir() / "autopilot.json";
  json on_disk = json::parse(read(file));
  EXPECT_EQ(on_disk["paused"], true);
  EXPECT_EQ(on_disk["since"], before["since"]);
  EXPECT_NE(read(file).back(), '\n');

  DaemonHarness::Options same;
  same.same_folders_as = d.get();
  d->stop();
  DaemonHarness again(same);
  EXPECT_EQ(call(again, "system.gate_check")["result"], before);
  EXPECT_EQ(call(again, "system.resume")["result"], json({{"paused", false}}));
  EXPECT_EQ(read(file), R"({"paused":false})");
}

TEST(VukdDispatch, DamagedAutopilotFileKeepsTheDaemonPaused) {
  DaemonHarness first;
  const fs::path file = first.data_dir() / "autopilot.json";
  first.stop();
  std::ofstream(file) << "{\"paused\": tru";
  DaemonHarness::Options same;
  same.same_folders_as = &first;
  DaemonHarness d(same);
  EXPECT_TRUE(d.wait_stderr("[vukd] autopilot.json 손상 — 동결 유지 · vuk resume 로 해제 (JSON 파싱 실패: "));
  auto g = call(d, "system.gate_check")["result"];
  EXPECT_EQ(g["paused"], true);
  EXPECT_TRUE(g["since"].is_number());
  EXPECT_EQ(g.size(), 2u);
  EXPECT_EQ(read(file), "{\"paused\": tru");  // left for the owner until a resume rewrites it
  call(d, "system.resume");
  EXPECT_EQ(read(file), R"({"paused":false})");
}

TEST(VukdDispatch, DamagedQueueFileIsPreservedBesideItAndTheDaemonStarts) {
  DaemonHarness first;
  const fs::path dir = first.data_dir();
  first.stop();
  std::ofstream(dir / "queue-state.json") << "[{\"id\":\"q1\",";
  DaemonHarness::Options same;
  same.same_folders_as = &first;
  DaemonHarness d(same);
  EXPECT_TRUE(d.wait_stderr("[vukd] 큐 WAL 'queue-state.json' 파싱 실패("));
  EXPECT_TRUE(d.wait_stderr("[vukd] 큐 WAL 'queue-state.json' 을 판독하지 못해 '"));
  EXPECT_EQ(call(d, "system.ping")["result"], "pong");
  EXPECT_FALSE(fs::exists(dir / "queue-state.json"));
  std::vector<fs::path> aside;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("queue-state.json.corrupt-")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read(aside[0]), "[{\"id\":\"q1\",");
}

TEST(VukdDispatch, PauseThatCannotBeStoredSaysSoAndStillHolds) {
  DaemonHarness d;
  const fs::path file = d.data_dir() / "autopilot.json";
  fs::create_directory(file);
  std::ofstream(file / "blocker") << "x";
  auto r = call(d, "system.pause", {{"reason", "disk"}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"]["code"], "persist_failed");
  EXPECT_TRUE(d.wait_stderr("[vukd] autopilot.json 영속 실패("));
  auto g = call(d, "system.gate_check")["result"];
  EXPECT_EQ(g["paused"], true);
  EXPECT_EQ(g["reason"], "disk");
}

TEST(VukdDispatch, OperatorTokenIsOwnerOnlyNewEachStartAndNeverLogged) {
  auto d = std::make_unique<DaemonHarness>();
  const fs::path file = d->data_dir() / "operator.token";
  const std::string first = read(file);
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{64}")));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string replies;
  for (auto m : {"system.identify", "system.pause", "system.gate_check", "system.resume", "nope"})
    replies += call(*d, m, {{"operator_token", first}}).dump();
  EXPECT_EQ(replies.find(first), std::string::npos);
  EXPECT_EQ(d->stderr_text().find(first), std::string::npos);

  DaemonHarness::Options same;
  same.same_folders_as = d.get();
  d->stop();
  DaemonHarness again(same);
  EXPECT_NE(read(file), first);
}

}  // namespace
