// The update-leftover clean-up on real folders: promotion, freezing, sweeping and links.
#include "leftovers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/test_env.hpp"

namespace fs = std::filesystem;
using vuk::test::TempDir;

namespace {

void write_bytes(const fs::path& p, std::size_t n, char fill = 'x') {
  std::ofstream(p, std::ios::binary) << std::string(n, fill);
}

// A whole program: a copy of this test binary, cut to `size` bytes when asked.
void copy_program(const fs::path& to, std::optional<std::uintmax_t> size = std::nullopt) {
  fs::copy_file("/proc/self/exe", to, fs::copy_options::overwrite_existing);
  if (size) fs::resize_file(to, *size);
}

void set_mtime(const fs::path& p, std::uint64_t secs) { ASSERT_TRUE(vukd::set_file_mtime(p, secs)); }

bool contains(const std::vector<std::string>& lines, const std::string& needle) {
  for (const auto& l : lines)
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

TEST(UpdateLeftovers, RotationNames) {
  for (const char* yes : {"vukd.prev1734500000002", "vuk.prev3.exe", "vuk_app.PREV", "x.prev.exe"})
    EXPECT_TRUE(vukd::is_prev_rotation_name(yes)) << yes;
  for (const char* no : {"vukd", "vukd.prev1x", "vukd.prev.exe.bak", "vukd.new", "prev"})
    EXPECT_FALSE(vukd::is_prev_rotation_name(no)) << no;
  EXPECT_TRUE(vukd::prev_belongs_to("vukd.prev12", "vukd"));
  EXPECT_TRUE(vukd::prev_belongs_to("VUKD.exe.prev12", "vukd"));
  EXPECT_FALSE(vukd::prev_belongs_to("vuk.prev12", "vukd"));
}

TEST(UpdateLeftovers, WholeProgramCheck) {
  TempDir d;
  copy_program(d / "whole");
  copy_program(d / "cut", 100000);
  auto check = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), 4096);
    head.resize(static_cast<std::size_t>(in.gcount()));
    return vukd::looks_like_whole_program(head, fs::file_size(p));
  };
  EXPECT_TRUE(check(d / "whole"));
  EXPECT_FALSE(check(d / "cut"));
  EXPECT_FALSE(vukd::looks_like_whole_program(std::string(4096, 'M'), 100000));
}

TEST(UpdateLeftovers, EmptyFolderGivesNoLines) {
  TempDir d;
  write_bytes(d / "README", 10);
  EXPECT_TRUE(vukd::clean_update_leftovers(d.path(), 1000).empty());
}

TEST(UpdateLeftovers, StagedBuildIsPromotedWhenProgramMissing) {
  TempDir d;
  write_bytes(d / "vukd.new", 70000);
  auto lines = vukd::clean_update_leftovers(d.path(), 1000);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("정식 vukd 동작본 부재 → vukd.new 를 rename 승격"), std::string::npos);
  EXPECT_EQ(fs::file_size(d / "vukd"), 70000u);
  EXPECT_FALSE(fs::exists(d / "vukd.new"));
}

TEST(UpdateLeftovers, TornProgramIsReplacedByStagedBuild) {
  TempDir d;
  write_bytes(d / "vukd", 1000);
  write_bytes(d / "vukd.new", 70000);
  auto lines = vukd::clean_update_leftovers(d.path(), 1000);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(contains(lines, "vukd.new 를 rename 승격"));
  EXPECT_EQ(lines[1],
            "[vukd] update leftovers: 절단 정식(truncate-write 중단 잔해 <64KiB) 1건을 동작본 승격 "
            "직전에 제거");
  EXPECT_EQ(fs::file_size(d / "vukd"), 70000u);
}

TEST(UpdateLeftovers, StagedBuildBesideWholeProgramIsDeleted) {
  TempDir d;
  copy_program(d / "vukd");
  write_bytes(d / "vukd.new", 70000);
  auto lines = vukd::clean_update_leftovers(d.path(), 1000);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[vukd] update leftovers: 정식 존재 확인 후 배치 중단 흔적 .new 신본 1건 삭제");
  EXPECT_FALSE(fs::exists(d / "vukd.new"));
}

TEST(UpdateLeftovers, BrokenProgramWithMaterialIsFrozen) {
  TempDir d;
  copy_program(d / "vuk", 100000);
  write_bytes(d / "vuk.prev5", 100000);
  auto lines = vukd::clean_update_leftovers(d.path(), 1000);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("정식 vuk 이 크기 프로브"), std::string::npos);
  EXPECT_NE(lines[0].find("재료 1개 무접촉 동결"), std::string::npos);
  EXPECT_TRUE(fs::exists(d / "vuk.prev5"));
  EXPECT_EQ(fs::file_size(d / "vuk"), 100000u);
}

TEST(UpdateLeftovers, NewestRotationWinsTiesByGreaterName) {
  TempDir d;
  write_bytes(d / "vuk_app.prev100", 100000, 'a');
  write_bytes(d / "vuk_app.prev200", 100000, 'b');
  write_bytes(d / "vuk_app.prev300", 70000, 'c');
  set_mtime(d / "vuk_app.prev100", 5000);
  set_mtime(d / "vuk_app.prev200", 5000);
  set_mtime(d / "vuk_app.prev300", 4000);
  auto lines = vukd::clean_update_leftovers(d.path(), 6000);
  EXPECT_TRUE(contains(lines, "vuk_app.prev200 를 rename 승격"));
  std::ifstream in(d / "vuk_app");
  EXPECT_EQ(in.get(), 'b');
  // The other copies were swept once the program was whole again.
  EXPECT_FALSE(fs::exists(d / "vuk_app.prev100"));
  EXPECT_FALSE(fs::exists(d / "vuk_app.prev300"));
  EXPECT_TRUE(contains(lines, "removed=2 quarantined=0 stuck=0"));
}

TEST(UpdateLeftovers, NoMaterialKeepsEverything) {
  TempDir d;
  write_bytes(d / "vukd", 1000);
  write_bytes(d / "vukd.prev9", 2000);
  auto lines = vukd::clean_update_leftovers(d.path(), 1000);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("가족 파일 2개 무접촉 보존"), std::string::npos);
  EXPECT_TRUE(fs::exists(d / "vukd.prev9"));
  EXPECT_TRUE(fs::exists(d / "vukd"));
}

TEST(UpdateLeftovers, SweepReachesSubfoldersButNeverFollowsLinks) {
  TempDir d, outside;
  fs::create_directories(d / "lib" / "deep");
  write_bytes(d / "lib" / "deep" / "helper.prev3", 10);
  write_bytes(outside / "victim.prev1", 10);
  write_bytes(outside / "vukd.prev2", 10);
  fs::create_directory_symlink(outside.path(), d / "elsewhere");
  fs::create_symlink(outside / "vukd.prev2", d / "vukd.prev7");
  auto lines = vukd::clean_update_leftovers(d.path(), 1000);
  EXPECT_FALSE(fs::exists(d / "lib" / "deep" / "helper.prev3"));
  EXPECT_TRUE(fs::exists(outside / "victim.prev1"));
  EXPECT_TRUE(fs::exists(outside / "vukd.prev2"));
  EXPECT_TRUE(contains(lines, "removed=1 quarantined=0"));
}

TEST(UpdateLeftovers, StagedLinkIsNeverPromoted) {
  TempDir d, outside;
  write_bytes(outside / "big", 100000);
  fs::create_symlink(outside / "big", d / "vukd.new");
  vukd::clean_update_leftovers(d.path(), 1000);
  EXPECT_FALSE(fs::is_symlink(d / "vukd"));
  EXPECT_TRUE(fs::exists(outside / "big"));
}

TEST(UpdateLeftovers, QuarantinedCopiesAreReclaimed) {
  TempDir d;
  fs::create_directory(d / ".vuk-update-trash");
  write_bytes(d / ".vuk-update-trash" / "vukd.prev1.prev100000", 4096);
  auto lines = vukd::clean_update_leftovers(d.path(), 1000);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[vukd] update leftovers: removed=0 quarantined=0 stuck=0 · trash: reclaimed=1 "
                      "pending=0 (0 KiB) at " +
                          (d / ".vuk-update-trash").string());
  EXPECT_FALSE(fs::exists(d / ".vuk-update-trash"));
}

TEST(UpdateLeftovers, SetFileMtimeChangesOnlyWriteTime) {
  TempDir d;
  write_bytes(d / "f", 1);
  ASSERT_TRUE(vukd::set_file_mtime(d / "f", 123456));
  struct stat st {};
  ASSERT_EQ(stat((d / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 123456);
  EXPECT_FALSE(vukd::set_file_mtime(d / "missing", 1));
}

}  // namespace
