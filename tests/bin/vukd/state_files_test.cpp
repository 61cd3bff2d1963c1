// Start-up settings and the write-hold and held-body files.
#include "state_files.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "support/scoped_env.hpp"
#include "support/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(StateFiles, IntegerSettings) {
  struct Case {
    std::optional<std::string> value;
    uint64_t want;
  };
  const Case cases[] = {{"12.9", 12},  {"-1", 0},     {"word", 50},  {std::nullopt, 50}, {"", 50},
                        {"+7", 7},     {"1e2", 100},  {"NaN", 0},    {"1e400", std::numeric_limits<uint64_t>::max()},
                        {" 5", 50},    {"5 ", 50},    {"0x10", 50}};
  for (const auto& c : cases) {
    vuk::test::ScopedEnv env(Env{{"VUK_PROC_THRESHOLD", c.value}, {"ZARKU_PROC_THRESHOLD", std::nullopt},
                                 {"PELTO_PROC_THRESHOLD", std::nullopt}});
    EXPECT_EQ(vukd::read_daemon_settings().proc_threshold, c.want) << c.value.value_or("<unset>");
  }
  vuk::test::ScopedEnv legacy(Env{{"VUK_IDLE_SECONDS", std::nullopt}, {"PELTO_IDLE_SECONDS", "42"}});
  EXPECT_EQ(vukd::read_daemon_settings().idle_seconds, 42u);
}

TEST(StateFiles, SwitchesLangAndLoad) {
  for (auto [v, on] : std::vector<std::pair<std::string, bool>>{{"1", true}, {"true", false}, {"01", false}, {" 1", false}}) {
    vuk::test::ScopedEnv env(Env{{"VUK_AUTOKILL_DUP", v}, {"VUK_APPROVE_AUTO_ROUTE", v}});
    auto s = vukd::read_daemon_settings();
    EXPECT_EQ(s.autokill_dup, on) << v;
    EXPECT_EQ(s.approve_auto_route, on) << v;
  }
  for (auto [v, want] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {"ko_KR.utf8", "ko_KR.utf8"}, {"C", "en_US.UTF-8"}, {std::nullopt, "en_US.UTF-8"},
           {"en_GB.UTF-8", "en_GB.UTF-8"}}) {
    vuk::test::ScopedEnv env(Env{{"LANG", v}});
    EXPECT_EQ(vukd::read_daemon_settings().lang, want);
  }
  {
    vuk::test::ScopedEnv env(Env{{"VUK_LOAD_THRESHOLD", "-2.5"}});
    EXPECT_EQ(vukd::read_daemon_settings().load_threshold, -2.5);
  }
  vuk::test::ScopedEnv env(Env{{"VUK_LOAD_THRESHOLD", "x"}});
  EXPECT_GT(vukd::read_daemon_settings().load_threshold, 0);
}

TEST(StateFiles, WriteHolds) {
  vuk::test::TempDir dir;
  auto f = dir / "queue-write-holds.json";
  EXPECT_TRUE(vukd::load_write_holds(f).empty());  // missing
  write(f, R"([{"kind":"a","reason":"r1","request_id":"x","entry_ids":["q1","q2"],"body_offset":3,"held_at":1.5},
               {"kind":"b","reason":"r2","request_id":"y","entry_ids":["q2"],"body_offset":0,"held_at":2}])");
  auto holds = vukd::load_write_holds(f);
  ASSERT_EQ(holds.size(), 2u);
  EXPECT_EQ(holds.at("q1").kind, "a");
  EXPECT_EQ(holds.at("q2").kind, "b");  // the later hold wins
  EXPECT_EQ(holds.at("q1").body_offset, 3u);
  EXPECT_EQ(holds.at("q2").held_at, 2.0);

  for (const char* bad : {R"([{"kind":"a","reason":"r","request_id":"x","entry_ids":["q1"],"body_offset":3}])",
                          R"({"kind":"a"})", "[", "\xff", R"([{"kind":"a","reason":"r","request_id":"x","entry_ids":["q1"],"body_offset":-1,"held_at":1}])"}) {
    write(f, bad);
    EXPECT_TRUE(vukd::load_write_holds(f).empty()) << bad;
  }
}

TEST(StateFiles, HeldBodies) {
  vuk::test::TempDir dir;
  auto f = dir / "submit-held.json";
  write(f, R"([{"request_id":"r","surface_id":4,"role":null,"held_at":3,"chars":10,"text_sha256":"ab"},
               {"request_id":"s","surface_id":5,"role":"master","held_at":4.5,"chars":1,"text_sha256":"cd"},
               {"request_id":"t","surface_id":6,"held_at":4.5,"chars":1,"text_sha256":"ef"}])");
  auto b = vukd::load_held_bodies(f);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_FALSE(b[0].role);
  EXPECT_EQ(b[1].role, "master");
  EXPECT_EQ(b[2].surface_id, 6u);
  write(f, R"([{"request_id":"r","surface_id":4,"held_at":3,"chars":10}])");
  EXPECT_TRUE(vukd::load_held_bodies(f).empty());
}

TEST(StateFiles, InstanceTag) {
  EXPECT_EQ(vukd::make_instance_tag(1700000000.9, 4660), "6553f100-1234");
  EXPECT_EQ(vukd::make_instance_tag(-1, 1), "0-1");
}

}  // namespace
