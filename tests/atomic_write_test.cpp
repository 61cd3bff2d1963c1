#include "atomic_write.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/test_env.hpp"

namespace vuk {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TempSibling, NameShapeAndUniqueness) {
  const std::regex shape(R"(\.tmp-queue-state\.json-[0-9a-f]{16})");
  auto a = temp_sibling_path("/state", "queue-state.json");
  auto b = temp_sibling_path("/state", "queue-state.json");
  EXPECT_EQ(a.parent_path(), fs::path("/state"));
  EXPECT_TRUE(std::regex_match(a.filename().string(), shape)) << a;
  EXPECT_NE(a, b);
}

TEST(AtomicWrite, CreatesMissingFoldersAndReplaces) {
  test::TempDir dir;
  auto target = dir / "a/b/c.json";
  ASSERT_TRUE(write_atomic(target, "one"));
  EXPECT_EQ(slurp(target), "one");
  AtomicWriteOptions durable;
  durable.durable = true;
  ASSERT_TRUE(write_atomic(target, "two", durable));
  EXPECT_EQ(slurp(target), "two");
  EXPECT_EQ(names_in(dir / "a/b"), std::vector<std::string>{"c.json"});
  // A trailing separator names the file before it.
  ASSERT_TRUE(write_atomic((dir / "a/b/d").string() + "/", "x"));
  EXPECT_EQ(slurp(dir / "a/b/d"), "x");
}

TEST(AtomicWrite, BareNameGoesToWorkingFolder) {
  test::TempDir dir;
  auto old = fs::current_path();
  fs::current_path(dir.path());
  auto r = write_atomic("x.json", "{}\n");
  fs::current_path(old);
  ASSERT_TRUE(r);
  EXPECT_EQ(slurp(dir / "x.json"), "{}\n");
}

TEST(AtomicWrite, TargetWithoutFileName) {
  test::TempDir dir;
  for (fs::path t : {fs::path("/"), dir / "new/.."}) {
    auto r = write_atomic(t, "x");
    ASSERT_FALSE(r) << t;
    EXPECT_EQ(r.error().message, "파일명 없음");
    EXPECT_EQ(r.error().code, EINVAL);
  }
  EXPECT_TRUE(fs::is_directory(dir / "new"));  // the parent folder was created first
  EXPECT_EQ(names_in(dir / "new"), std::vector<std::string>{});
}

TEST(AtomicWrite, ModeIsTheCallers) {
  test::TempDir dir;
  AtomicWriteOptions secret;
  secret.mode = 0600;
  ASSERT_TRUE(write_atomic(dir / "secret", "token", secret));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicWrite, ExistingTemporaryNameForcesAnother) {
  test::TempDir dir;
  int calls = 0;
  AtomicWriteOptions o;
  o.temp_name = [&](const fs::path& folder, std::string_view name) {
    ++calls;
    return calls == 1 ? folder / ".tmp-taken" : temp_sibling_path(folder, name);
  };
  { std::ofstream(dir / ".tmp-taken") << "someone else's"; }
  ASSERT_TRUE(write_atomic(dir / "t.json", "new", o));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(slurp(dir / "t.json"), "new");
  EXPECT_EQ(slurp(dir / ".tmp-taken"), "someone else's");

  o.temp_name = [&](const fs::path& folder, std::string_view) { return folder / ".tmp-taken"; };
  auto r = write_atomic(dir / "t.json", "never", o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, EEXIST);
  EXPECT_EQ(slurp(dir / "t.json"), "new");
}

TEST(AtomicWrite, FailedRenameRemovesTemporaryAndKeepsTarget) {
  test::TempDir dir;
  fs::create_directories(dir / "target/inner");  // a folder cannot be replaced by a file
  auto r = write_atomic(dir / "target", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, EISDIR);
  EXPECT_EQ(r.error().message, "Is a directory (os error 21)");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
}

TEST(AtomicWrite, UnwritableFolderFailsAtCreation) {
  // /proc/1 refuses new files even for root.
  auto r = write_atomic("/proc/1/vuk-never", "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().code, 0);
  if (::geteuid() == 0) return;
  test::TempDir dir;
  ASSERT_TRUE(write_atomic(dir / "ro/f", "old"));
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  auto denied = write_atomic(dir / "ro/f", "new");
  fs::permissions(dir / "ro", fs::perms::owner_all);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().code, EACCES);
  EXPECT_EQ(slurp(dir / "ro/f"), "old");
}

TEST(AtomicWrite, RacingWritersLeaveOneWholeContent) {
  test::TempDir dir;
  const std::string a(100000, 'a'), b(100000, 'b');
  auto target = dir / "race";
  std::thread t1([&] { for (int i = 0; i < 50; ++i) ASSERT_TRUE(write_atomic(target, a)); });
  std::thread t2([&] { for (int i = 0; i < 50; ++i) ASSERT_TRUE(write_atomic(target, b)); });
  for (int i = 0; i < 100; ++i) {
    auto s = slurp(target);
    if (!s.empty()) {
      EXPECT_TRUE(s == a || s == b);
    }
  }
  t1.join();
  t2.join();
  auto s = slurp(target);
  EXPECT_TRUE(s == a || s == b);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"race"});
}

}  // namespace
}  // namespace vuk
