// The kill-switch record and autopilot.json: what each file means at start, and what each
// state writes.
#include "autopilot.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_env.hpp"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Autopilot, ReadingTable) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    bool paused;
    std::optional<std::string> damage;
    std::string record;  // serialized record, "" when none
  };
  const double now = 1234.5;
  const Case cases[] = {
      {"no file", std::nullopt, false, {}, ""},
      {"paused false", R"({"paused":false,"since":3})", false, {}, ""},
      {"only paused true", R"({"paused":true})", true, {}, R"({"since":1234.5})"},
      {"full", R"({"actor_pid":5,"actor_role":"master","actor_surface":7,"paused":true,"reason":" r ","since":99.25})",
       true, {}, R"({"actor_pid":5,"actor_role":"master","actor_surface":7,"reason":"r","since":99.25})"},
      {"bad members", R"({"paused":true,"actor_pid":-5,"actor_surface":7,"since":"x","reason":"  ","actor_role":3})",
       true, {}, R"({"actor_surface":7,"since":1234.5})"},
      {"pid too big", R"({"paused":true,"since":1,"actor_pid":4294967296})", true, {}, R"({"since":1.0})"},
      {"pid max", R"({"paused":true,"since":1,"actor_pid":4294967295})", true, {}, R"({"actor_pid":4294967295,"since":1.0})"},
      {"paused text", R"({"paused":"true"})", true, "paused 불리언 부재", R"({"since":1234.5})"},
      {"not an object", R"([true])", true, "paused 불리언 부재", R"({"since":1234.5})"},
      {"empty file", "", true, "JSON 파싱 실패: EOF while parsing a value at line 1 column 0", R"({"since":1234.5})"},
      {"invalid utf-8", "{\"paused\":\"\xff\"}", true, "읽기 실패: stream did not contain valid UTF-8", R"({"since":1234.5})"},
  };
  for (const auto& c : cases) {
    vuk::test::TempDir dir;
    if (c.content) write(dir / "autopilot.json", *c.content);
    auto l = vukd::read_autopilot_file(dir / "autopilot.json", now);
    EXPECT_EQ(l.paused, c.paused) << c.name;
    EXPECT_EQ(l.damage, c.damage) << c.name;
    EXPECT_EQ(l.record ? vukd::serialize_pause_record(*l.record).dump() : "", c.record) << c.name;
  }
}

TEST(Autopilot, UnreadableFileFreezes) {
  vuk::test::TempDir dir;
  fs::create_directory(dir / "autopilot.json");
  auto l = vukd::read_autopilot_file(dir / "autopilot.json", 1);
  EXPECT_TRUE(l.paused);
  EXPECT_EQ(l.damage, "읽기 실패: Is a directory (os error 21)");
  EXPECT_EQ(vukd::autopilot_damage_line(*l.damage),
            "[vukd] autopilot.json 손상 — 동결 유지 · vuk resume 로 해제 (읽기 실패: Is a directory (os error 21))\n");
}

TEST(Autopilot, PersistWritesEachState) {
  vuk::test::TempDir dir;
  vukd::Autopilot a(dir / "autopilot.json");
  double since = a.begin_pause(1700000000.5, std::string("maint"), 42u);
  a.set_actor(since, 3u, std::string("master"));
  ASSERT_TRUE(a.persist().has_value());
  EXPECT_EQ(read(dir / "autopilot.json"),
            R"({"actor_pid":42,"actor_role":"master","actor_surface":3,"paused":true,"reason":"maint","since":1700000000.5})");
  // A record replaced in between keeps its own actor.
  a.begin_pause(1700000001.0, std::nullopt, std::nullopt);
  a.set_actor(since, 9u, std::string("x"));
  ASSERT_TRUE(a.persist().has_value());
  EXPECT_EQ(read(dir / "autopilot.json"), R"({"paused":true,"since":1700000001.0})");
  a.clear();
  ASSERT_TRUE(a.persist().has_value());
  EXPECT_EQ(read(dir / "autopilot.json"), R"({"paused":false})");
  EXPECT_FALSE(a.paused());
  EXPECT_FALSE(a.record());
}

TEST(Autopilot, RoundTripThroughTheFile) {
  vuk::test::TempDir dir;
  vukd::Autopilot a(dir / "autopilot.json");
  a.begin_pause(10.25, std::string("why"), 7u);
  ASSERT_TRUE(a.persist());
  vukd::Autopilot b(dir / "autopilot.json");
  b.load(vukd::read_autopilot_file(dir / "autopilot.json", 99));
  EXPECT_TRUE(b.paused());
  ASSERT_TRUE(b.record());
  EXPECT_EQ(vukd::serialize_pause_record(*b.record()).dump(), R"({"actor_pid":7,"reason":"why","since":10.25})");
}

TEST(Autopilot, FailedWriteKeepsOldFileAndStateAndSaysSo) {
  vuk::test::TempDir dir;
  vukd::Autopilot a(dir / "autopilot.json");
  // A non-empty folder in the file's place: nothing can be renamed over it.
  fs::create_directory(dir / "autopilot.json");
  write(dir / "autopilot.json" / "keep", "old");
  a.begin_pause(5, std::nullopt, std::nullopt);
  testing::internal::CaptureStderr();
  auto r = a.persist();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(a.paused());
  EXPECT_EQ(err, "[vukd] autopilot.json 영속 실패(" + r.error() + ") — 디스크에는 직전 완본이 남는다\n");
  EXPECT_EQ(read(dir / "autopilot.json" / "keep"), "old");
}

}  // namespace
