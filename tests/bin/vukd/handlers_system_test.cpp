// The kill switch and the identity methods, run through the dispatcher on a daemon state built
// in a temporary data folder.
#include "handlers_system.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "dispatch.hpp"
#include "state.hpp"
#include "surfaces.hpp"
#include "support/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct SystemMethods : testing::Test {
  vuk::test::TempDir dir;
  std::shared_ptr<vukd::Daemon> daemon = make();

  std::shared_ptr<vukd::Daemon> make() {
    vukd::DaemonLoad load = vukd::load_daemon_state(dir.path(), vukd::unix_time_now());
    return std::make_shared<vukd::Daemon>("\\\\.\\pipe\\vuk-test", dir.path(), std::move(load));
  }

  json call(const std::string& method, json params = nullptr, std::optional<uint32_t> pid = std::nullopt,
            json id = 1) {
    vukd::Request r;
    r.id = id;
    r.method = method;
    r.params = std::move(params);
    auto out = vukd::handle_request(daemon, std::move(r), pid);
    return std::get<vukd::Reply>(out).response;
  }

  // This test process becomes the pane process of a new surface.
  void seat_self(uint64_t id, std::optional<std::string> role) {
    auto s = std::make_shared<vukd::Surface>();
    s->id = id;
    s->child = ::getpid();
    s->role = std::move(role);
    std::lock_guard lk(daemon->surfaces_mu);
    daemon->surfaces[id] = s;
  }

  std::vector<json> events_named(const std::string& name) {
    std::vector<json> out;
    for (auto& e : daemon->events.recent_events(100))
      if (e["name"] == name) out.push_back(e);
    return out;
  }
};

TEST_F(SystemMethods, PingAnswersPongWhateverParamsAndEchoesId) {
  for (json id : {json(1), json("a"), json(nullptr), json{{"k", 1}}, json::array({1, 2})}) {
    for (json params : {json(nullptr), json::array(), json::object(), json("x")}) {
      auto r = call("system.ping", params, std::nullopt, id);
      EXPECT_EQ(r["ok"], true);
      EXPECT_EQ(r["result"], "pong");
      EXPECT_EQ(r["id"], id);
    }
  }
}

TEST_F(SystemMethods, UnknownNamesAndFamilies) {
  for (std::string m : {"System.ping", " system.ping", "system.ping ", "nope", "team.token", "channel",
                        "trash.", "trash.list", "repair.", "team.token.", "channel.list", "",
                        "system.claim_role_and_more_than_31_bytes"}) {
    auto r = call(m, json::object(), std::nullopt, "id");
    EXPECT_EQ(r["ok"], false) << m;
    EXPECT_EQ(r["id"], "id");
    EXPECT_EQ(r["error"]["code"], "method_not_found") << m;
    EXPECT_EQ(r["error"]["message"], "unknown method: " + m);
  }
}

TEST_F(SystemMethods, GateCheckPauseResume) {
  auto g = call("system.gate_check");
  EXPECT_EQ(g["result"], json({{"paused", false}, {"since", nullptr}}));

  const uint32_t outside = 999999;
  auto p = call("system.pause", {{"reason", "  "}}, outside);
  EXPECT_EQ(p["result"], json({{"paused", true}, {"still_writing", 0}}));
  auto ev = events_named("autopilot.paused");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["payload"], json({{"reason", nullptr}}));
  EXPECT_EQ(ev[0]["category"], "system");
  EXPECT_EQ(ev[0]["surface_id"], nullptr);

  g = call("system.gate_check")["result"];
  EXPECT_EQ(g["paused"], true);
  EXPECT_EQ(g["actor_pid"], outside);
  EXPECT_FALSE(g.contains("reason"));
  EXPECT_FALSE(g.contains("actor_surface"));
  EXPECT_TRUE(g["since"].is_number_float());
  EXPECT_EQ(read(dir / "autopilot.json"),
            json({{"actor_pid", outside}, {"paused", true}, {"since", g["since"]}}).dump());

  for (int i = 0; i < 2; ++i) EXPECT_EQ(call("system.resume")["result"], json({{"paused", false}}));
  EXPECT_EQ(events_named("autopilot.resumed").size(), 2u);
  EXPECT_EQ(events_named("autopilot.resumed")[0]["payload"], json::object());
  EXPECT_EQ(read(dir / "autopilot.json"), R"({"paused":false})");
  EXPECT_EQ(call("system.gate_check")["result"], json({{"paused", false}, {"since", nullptr}}));
}

TEST_F(SystemMethods, PauseFromASeatRecordsTheActor) {
  seat_self(12, "master");
  const auto me = static_cast<uint32_t>(::getpid());
  call("system.pause", {{"reason", " maintenance "}}, me);
  auto g = call("system.gate_check")["result"];
  EXPECT_EQ(g["actor_surface"], 12u);
  EXPECT_EQ(g["actor_role"], "master");
  EXPECT_EQ(g["reason"], "maintenance");
  EXPECT_EQ(events_named("autopilot.paused").at(0)["payload"]["reason"], "maintenance");
  const std::string file = read(dir / "autopilot.json");
  EXPECT_EQ(file, json({{"actor_pid", me}, {"actor_role", "master"}, {"actor_surface", 12},
                        {"paused", true}, {"reason", "maintenance"}, {"since", g["since"]}})
                      .dump());
  EXPECT_TRUE(file.starts_with(R"({"actor_pid":)"));
  EXPECT_NE(file.back(), '\n');
}

TEST_F(SystemMethods, SeatGoneAfterResolutionGivesSeatWithoutRole) {
  seat_self(12, "master");
  const auto me = static_cast<uint32_t>(::getpid());
  auto actor = vukd::caller_seat_and_role(*daemon, me);
  EXPECT_EQ(actor.seat, 12u);
  EXPECT_EQ(actor.role, "master");
  {
    std::lock_guard lk(daemon->surfaces_mu);
    daemon->surfaces.clear();
  }
  // The cached answer still names the seat for up to a minute; its role is gone with it.
  actor = vukd::caller_seat_and_role(*daemon, me);
  EXPECT_EQ(actor.seat, 12u);
  EXPECT_FALSE(actor.role);
  EXPECT_FALSE(vukd::caller_seat_and_role(*daemon, std::nullopt).seat);
}

TEST_F(SystemMethods, PauseSurvivesRestartAndDamagedFileFreezes) {
  call("system.pause", {{"reason", "why"}}, std::nullopt);
  auto before = call("system.gate_check")["result"];
  daemon = make();
  EXPECT_EQ(call("system.gate_check")["result"], before);

  std::ofstream(dir / "autopilot.json") << R"({"paused":"yes"})";
  testing::internal::CaptureStderr();
  daemon = make();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[vukd] autopilot.json 손상 — 동결 유지 · vuk resume 로 해제 (paused 불리언 부재)\n"),
            std::string::npos)
      << err;
  auto g = call("system.gate_check")["result"];
  EXPECT_EQ(g["paused"], true);
  EXPECT_EQ(g.size(), 2u);  // since and paused only
  call("system.resume");
  daemon = make();
  EXPECT_EQ(call("system.gate_check")["result"]["paused"], false);
}

TEST_F(SystemMethods, PauseWhoseFileCannotBeWrittenIsNotAnsweredAsSuccess) {
  fs::remove(dir / "autopilot.json");
  fs::create_directory(dir / "autopilot.json");
  std::ofstream(dir / "autopilot.json" / "x") << "x";
  testing::internal::CaptureStderr();
  auto r = call("system.pause", {{"reason", "disk"}}, std::nullopt);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"]["code"], "persist_failed");
  EXPECT_NE(r["error"]["message"].get<std::string>().find("재시작하면 유지되지 않는다"), std::string::npos);
  EXPECT_NE(err.find("[vukd] autopilot.json 영속 실패("), std::string::npos);
  // The pause holds in memory all the same.
  EXPECT_TRUE(daemon->autopilot.paused());
  EXPECT_EQ(call("system.gate_check")["result"]["reason"], "disk");
  EXPECT_EQ(events_named("autopilot.paused").size(), 1u);

  testing::internal::CaptureStderr();
  auto resumed = call("system.resume");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(resumed["error"]["code"], "persist_failed");
  EXPECT_FALSE(daemon->autopilot.paused());
}

TEST_F(SystemMethods, Identify) {
  auto r = call("system.identify", nullptr, 999999)["result"];
  EXPECT_EQ(r["caller"], nullptr);
  EXPECT_EQ(r["socket_path"], "\\\\.\\pipe\\vuk-test");
  EXPECT_EQ(r["daemon_pid"], static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(r["version"], "0.15.5");
  EXPECT_EQ(r["surface_count"], 0);
  EXPECT_EQ(r["started_at"], daemon->start_time);
  EXPECT_EQ(r["incarnation"], vukd::make_instance_tag(daemon->start_time, static_cast<uint32_t>(::getpid())));
  EXPECT_EQ(r["latest_seq"], daemon->events.latest_seq());

  EXPECT_EQ(call("system.identify", {{"caller", "abc"}}, 999999)["result"]["caller"], "abc");
  seat_self(5, std::nullopt);
  auto me = static_cast<uint32_t>(::getpid());
  EXPECT_EQ(call("system.identify", {{"caller", nullptr}}, me)["result"]["caller"],
            json({{"surface_id", 5}, {"surface_ref", "surface:5"}}));
  EXPECT_EQ(call("system.identify", nullptr, me)["result"]["surface_count"], 1);
}

TEST_F(SystemMethods, OperatorTokenNeverLeaks) {
  ASSERT_TRUE(daemon->operator_token.has_value());
  const std::string token = *daemon->operator_token;
  EXPECT_EQ(read(dir / "operator.token"), token);
  std::string seen;
  for (auto m : {"system.identify", "system.pause", "system.gate_check", "system.resume"})
    seen += call(m, {{"operator_token", token}, {"reason", token.substr(0, 8)}}).dump();
  for (auto& e : daemon->events.recent_events(100)) seen += e.dump();
  EXPECT_EQ(seen.find(token), std::string::npos);
}

TEST_F(SystemMethods, StartWithNothingAndWithQueueFiles) {
  EXPECT_FALSE(daemon->autopilot.paused());
  EXPECT_EQ(daemon->next_queue_seq.load(), 1u);
  EXPECT_FALSE(daemon->queue_restore_incomplete);
  EXPECT_TRUE(daemon->write_holds.empty());
  EXPECT_TRUE(daemon->held_bodies.empty());
  std::ofstream(dir / "queue-state.json") << R"([{"id":"a","seq":41},{"text":"no id"}])";
  std::ofstream(dir / "queue-expired.json") << R"([{"id":"b","seq":3}])";
  daemon = make();
  EXPECT_EQ(daemon->next_queue_seq.load(), 42u);
  EXPECT_TRUE(daemon->queue_restore_incomplete);
  EXPECT_EQ(daemon->kept_queue_entries.size(), 1u);
  EXPECT_EQ(daemon->expired_queue_ids, (std::set<std::string>{"b"}));
}

TEST_F(SystemMethods, SurfaceAccessors) {
  auto live = std::make_shared<vukd::Surface>();
  live->id = 1;
  auto gone = std::make_shared<vukd::Surface>();
  gone->id = 2;
  gone->exited = true;
  {
    std::lock_guard lk(daemon->surfaces_mu);
    daemon->surfaces[1] = live;
    daemon->surfaces[2] = gone;
    EXPECT_EQ(vukd::live_surface(daemon->surfaces, 1), live);
    EXPECT_EQ(vukd::live_surface(daemon->surfaces, 2), nullptr);
    EXPECT_EQ(vukd::live_surface(daemon->surfaces, 3), nullptr);
    EXPECT_EQ(vukd::live_surface_except(daemon->surfaces, 1, 1), nullptr);
  }
  EXPECT_TRUE(vukd::role_holder_live(*daemon, 1u));
  EXPECT_FALSE(vukd::role_holder_live(*daemon, 2u));
  EXPECT_FALSE(vukd::role_holder_live(*daemon, std::nullopt));
  std::map<std::string, uint64_t> roles{{"master", 1}};
  EXPECT_EQ(vukd::role_map_get(roles, "master"), 1u);
  EXPECT_FALSE(vukd::role_map_get(roles, "Master"));
  std::weak_ptr<vukd::Surface> w = live;
  EXPECT_TRUE(vukd::weak_points_to(w, *live));
  EXPECT_FALSE(vukd::weak_points_to(w, *gone));
  w.reset();
  EXPECT_FALSE(vukd::weak_points_to(w, *live));
}

TEST_F(SystemMethods, SeatTokens) {
  auto a = std::make_shared<vukd::Surface>();
  a->id = 3;
  a->seat_token = "tok-a";
  auto b = std::make_shared<vukd::Surface>();
  b->id = 4;
  b->seat_token = "";
  {
    std::lock_guard lk(daemon->surfaces_mu);
    daemon->surfaces[3] = a;
    daemon->surfaces[4] = b;
  }
  EXPECT_EQ(vukd::seat_token_known(*daemon, "tok-a"), 3u);
  EXPECT_EQ(vukd::seat_token_known(*daemon, ""), 4u);
  EXPECT_FALSE(vukd::seat_token_known(*daemon, "tok-"));
  EXPECT_FALSE(vukd::seat_token_known(*daemon, "tok-b"));
}

}  // namespace
