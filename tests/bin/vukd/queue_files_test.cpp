// Reading the queue journals back at start, and what a damaged one leaves behind.
#include "queue_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(QueueFiles, LoadFillsIdsSeqsAndTimes) {
  vuk::test::TempDir dir;
  write(dir / "q.json", R"([{"mid":"m1","text":"a"},
                           {"text":"no id"},
                           {"id":"a","seq":9,"enqueued_at":1.5},
                           {"id":"a","text":"second copy"},
                           "not an object",
                           {"id":"b"}])");
  auto l = vukd::load_queue_journal(dir.path(), "q.json", 777.0);
  EXPECT_TRUE(l.incomplete);
  EXPECT_FALSE(l.failed);
  ASSERT_EQ(l.entries.size(), 3u);
  EXPECT_EQ(l.entries[0]["id"], "m1");
  EXPECT_EQ(l.entries[0]["seq"], 1);
  EXPECT_EQ(l.entries[0]["enqueued_at"], 777.0);
  EXPECT_EQ(l.entries[1]["seq"], 9);
  EXPECT_EQ(l.entries[1]["enqueued_at"], 1.5);
  EXPECT_EQ(l.entries[2]["id"], "b");
  EXPECT_EQ(l.entries[2]["seq"], 6);  // its place in the array, skipped elements counted
}

TEST(QueueFiles, MissingUnreadableAndUnparsable) {
  vuk::test::TempDir dir;
  auto missing = vukd::load_queue_journal(dir.path(), "none.json", 0);
  EXPECT_TRUE(missing.entries.empty());
  EXPECT_FALSE(missing.incomplete || missing.failed);

  write(dir / "bad.json", R"({"id":"x"})");
  testing::internal::CaptureStderr();
  auto bad = vukd::load_queue_journal(dir.path(), "bad.json", 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[vukd] 큐 WAL 'bad.json' 파싱 실패(invalid type: map, expected a sequence at line 1 column 10) — 빈 큐로 "
            "읽지 않는다(복원 불완전 표시)\n");
  EXPECT_TRUE(bad.failed && bad.incomplete);

  fs::create_directory(dir / "dir.json");
  testing::internal::CaptureStderr();
  auto unreadable = vukd::load_queue_journal(dir.path(), "dir.json", 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[vukd] 큐 WAL 'dir.json' 판독 실패(Is a directory (os error 21)) — 빈 큐로 읽지 않는다(복원 불완전 표시)\n");
  EXPECT_TRUE(unreadable.failed);
}

TEST(QueueFiles, RestoreReconcilesAndNumbers) {
  vuk::test::TempDir dir;
  write(dir / "queue-state.json", R"([{"id":"q1","seq":4,"revived_at":20},
                                      {"id":"q2","seq":7},
                                      {"id":"q3","seq":2,"revived_at":5}])");
  write(dir / "queue-expired.json", R"([{"id":"q1","seq":4,"expired_at":10},
                                        {"id":"q2","seq":7,"expired_at":3},
                                        {"id":"q3","seq":2,"expired_at":6},
                                        {"id":"q9","seq":11}])");
  auto r = vukd::restore_queue_files(dir.path(), 0);
  std::vector<std::string> kept, expired;
  for (auto& e : r.kept) kept.push_back(e["id"]);
  for (auto& e : r.expired) expired.push_back(e["id"]);
  EXPECT_EQ(kept, (std::vector<std::string>{"q1"}));               // revived after it expired
  EXPECT_EQ(expired, (std::vector<std::string>{"q2", "q3", "q9"}));  // q2: live has no stamp
  EXPECT_EQ(r.expired_ids, (std::set<std::string>{"q2", "q3", "q9"}));
  EXPECT_EQ(r.next_queue_seq, 12u);
  EXPECT_FALSE(r.incomplete);
  EXPECT_TRUE(r.refused_files.empty());

  vuk::test::TempDir empty;
  auto none = vukd::restore_queue_files(empty.path(), 0);
  EXPECT_EQ(none.next_queue_seq, 1u);
  EXPECT_TRUE(none.kept.empty());
}

TEST(QueueFiles, DamagedFileIsMovedAsideOrRefused) {
  vuk::test::TempDir dir;
  write(dir / "queue-state.json", "[{\"id\":");
  testing::internal::CaptureStderr();
  auto r = vukd::restore_queue_files(dir.path(), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.incomplete);
  EXPECT_TRUE(r.refused_files.empty());
  EXPECT_FALSE(fs::exists(dir / "queue-state.json"));
  int aside = 0;
  for (auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("queue-state.json.corrupt-")) ++aside;
  EXPECT_EQ(aside, 1);
}

}  // namespace
