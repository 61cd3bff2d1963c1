// Moving a damaged queue file aside: unique names, never an overwrite, refusal when every
// name is taken.
#include "quarantine.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "support/test_env.hpp"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Quarantine, AbsentFileIsFine) {
  vuk::test::TempDir dir;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(vukd::quarantine_corrupt_file(dir.path(), "queue-state.json", 100, 7));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Quarantine, SameSecondTwiceTakesNumberedName) {
  vuk::test::TempDir dir;
  write(dir / "queue-state.json", "first");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(vukd::quarantine_corrupt_file(dir.path(), "queue-state.json", 100, 7));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[vukd] 큐 WAL 'queue-state.json' 을 판독하지 못해 '" +
                     (dir / "queue-state.json.corrupt-100-7").string() +
                     "' 로 보존했다 — 다음 영속이 원본을 덮지 않는다\n");
  write(dir / "queue-state.json", "second");
  EXPECT_TRUE(vukd::quarantine_corrupt_file(dir.path(), "queue-state.json", 100, 7));
  EXPECT_FALSE(fs::exists(dir / "queue-state.json"));
  EXPECT_EQ(read(dir / "queue-state.json.corrupt-100-7"), "first");
  EXPECT_EQ(read(dir / "queue-state.json.corrupt-100-7.1"), "second");
}

TEST(Quarantine, AllNamesTakenLeavesFileAndRefuses) {
  vuk::test::TempDir dir;
  write(dir / "queue-state.json", "damaged");
  write(dir / "queue-state.json.corrupt-5-9", "x");
  for (int k = 1; k <= 63; ++k) write(dir / ("queue-state.json.corrupt-5-9." + std::to_string(k)), "x");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(vukd::quarantine_corrupt_file(dir.path(), "queue-state.json", 5, 9));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[vukd] 큐 WAL 'queue-state.json' 보존 실패(격리 이름이 모두 선점됨) — 원본 무접촉\n");
  EXPECT_EQ(read(dir / "queue-state.json"), "damaged");
  EXPECT_EQ(read(dir / "queue-state.json.corrupt-5-9.63"), "x");
}

TEST(Quarantine, MoveFailureLeavesFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  vuk::test::TempDir dir;
  write(dir / "queue-expired.json", "damaged");
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  testing::internal::CaptureStderr();
  bool moved = vukd::quarantine_corrupt_file(dir.path(), "queue-expired.json", 1, 2);
  std::string err = testing::internal::GetCapturedStderr();
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_FALSE(moved);
  EXPECT_EQ(err, "[vukd] 큐 WAL 'queue-expired.json' 보존 실패(Permission denied (os error 13)) — "
                 "원본 무접촉(그 이름에 대한 쓰기를 거절한다)\n");
  EXPECT_EQ(read(dir / "queue-expired.json"), "damaged");
}

}  // namespace
