// system.topology through the real daemon: the saved entries of topology.json in every shape
// the file can take, and the live rows of the seats that hold a role.
#include <gtest/gtest.h>

#include <fstream>

#include "support/daemon_harness.hpp"

namespace {

using nlohmann::json;
using vuk::test::DaemonHarness;
using vuk::test::RawClient;

json topology(RawClient& c) {
  auto r = c.request({{"id", 7}, {"method", "system.topology"}, {"params", json::object()}});
  EXPECT_EQ(r["ok"], true) << r;
  return r["result"];
}

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(VukdTopology, SavedEntriesFollowTheFile) {
  DaemonHarness d;
  auto c = d.connect();
  const auto file = d.data_dir() / "topology.json";
  struct Case {
    std::optional<std::string> text;  // nothing: no file
    json saved;
  };
  const std::vector<Case> cases = {
      {std::nullopt, json::array()},
      {"not json {", json::array()},
      {"{}", nullptr},
      {"[1,2]", nullptr},
      {R"({"entries":[{"role":"master","cwd":"/w"}],"other":1})", json::parse(R"([{"role":"master","cwd":"/w"}])")},
      {R"({"entries":{"odd":true}})", json::parse(R"({"odd":true})")},
  };
  for (const auto& k : cases) {
    std::filesystem::remove(file);
    if (k.text) write_file(file, *k.text);
    auto t = topology(c);
    EXPECT_EQ(t["saved"], k.saved) << (k.text ? *k.text : "<no file>");
    EXPECT_EQ(t["live"], json::array());
    EXPECT_EQ(t["tombstones"], json::array());
  }
}

TEST(VukdTopology, LiveRowsOnlyForSeatsWithARole) {
  DaemonHarness::Options o;
  o.env["VUK_SHELL"] = "/bin/sh";
  DaemonHarness d(o);
  auto c = d.connect();
  auto plain = c.request({{"id", 1}, {"method", "surface.create"}, {"params", json::object()}});
  ASSERT_EQ(plain["ok"], true) << plain;
  auto seat = c.request({{"id", 2}, {"method", "surface.create"}, {"params", {{"role", "worker"}, {"cwd", "/tmp"}}}});
  ASSERT_EQ(seat["ok"], true) << seat;
  const auto seat_id = seat["result"]["surface_id"].get<std::uint64_t>();

  auto t = topology(c);
  ASSERT_EQ(t["live"].size(), 1u) << t;
  const auto& row = t["live"][0];
  EXPECT_EQ(row["role"], seat["result"].value("role", "worker"));
  EXPECT_EQ(row["surface_id"], seat_id);
  EXPECT_EQ(row["surface_ref"], "surface:" + std::to_string(seat_id));
  EXPECT_EQ(row["cwd"], "/tmp");
  EXPECT_TRUE(row["env_injected"].is_boolean());
  EXPECT_TRUE(row["created_at"].is_number_float());
  EXPECT_TRUE(row["agent"].is_null());
  EXPECT_TRUE(row["seat"] == "occupied" || row["seat"] == "empty" || row["seat"] == "unknown") << row;
  // Members in ascending byte order, as every object the daemon writes.
  std::vector<std::string> keys;
  for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

  for (auto id : {plain["result"]["surface_id"], seat["result"]["surface_id"]}) {
    c.request({{"id", 3}, {"method", "surface.close"}, {"params", {{"surface_id", id}}}});
  }
}

}  // namespace
