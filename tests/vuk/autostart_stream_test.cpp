// Autostart refusals, stream failure classes and the cursor file.
#include <gtest/gtest.h>

#include <fstream>

#include "autostart.hpp"
#include "stream.hpp"
#include "support/test_env.hpp"

namespace vuk::tool {
namespace {

using Path = std::optional<std::filesystem::path>;

TEST(VukAutostart, RefusalTable) {
  const std::string base = "\\\\.\\pipe\\vuk";
  EXPECT_EQ(autostart_refusal(base, base, std::nullopt), std::nullopt);
  EXPECT_EQ(autostart_refusal("/run/vuk/x.sock", base, std::nullopt), std::nullopt);
  auto rel = autostart_refusal("relative\\path", base, std::nullopt);
  ASSERT_TRUE(rel);
  EXPECT_EQ(*rel,
            "autostart 거부: 소켓 경로가 상대경로다(relative\\path) — 상대경로 접속은 허용하지만 데몬을 그 경로로 띄우면 cwd 에 "
            "bind 되는 고아 데몬이 된다. 처방: --socket/VUK_SOCKET 을 절대경로로 지정하거나 비워 기본 소켓을 쓰라");
  EXPECT_TRUE(autostart_refusal("\\\\.\\pip", base, std::nullopt));
  // A department pack needs its department's socket component.
  auto pack = autostart_refusal(base, base, Path("/home/u/.vuk/pack-dept-sales"));
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->rfind("autostart 거부: 팩 env 가 부서 팩(/home/u/.vuk/pack-dept-sales · pack-dept-sales)인데 소켓(" + base +
                            ")에 vuk-dept-sales 성분이 없다",
                        0),
            0u);
  EXPECT_NE(pack->find("`vuk-dept launch sales`"), std::string::npos);
  EXPECT_EQ(autostart_refusal("\\\\.\\pipe\\vuk-dept-sales", base, Path("/home/u/.vuk/pack-dept-sales/")), std::nullopt);
  EXPECT_EQ(autostart_refusal("/run/vuk-dept-sales/d.sock", base, Path("/p/pack-dept-sales")), std::nullopt);
  EXPECT_TRUE(autostart_refusal("/run/vuk-dept-salesx/d.sock", base, Path("/p/pack-dept-sales")));
  // "pack-dept-" alone imposes nothing; neither does an ordinary pack.
  EXPECT_EQ(autostart_refusal(base, base, Path("/p/pack-dept-")), std::nullopt);
  EXPECT_EQ(autostart_refusal(base, base, Path("/p/pack")), std::nullopt);
  // Line breaks in a refusal stay on one line.
  auto broken = autostart_refusal("a\nb\rc", base, std::nullopt);
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->find('\n'), std::string::npos);
  EXPECT_NE(broken->find("a\\nb\\rc"), std::string::npos);
}

TEST(VukAutostart, DepartmentPackFolder) {
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(lane_pack_for_socket("\\\\.\\pipe\\vuk-dept-ops"), Path("/home/u/.vuk/pack-dept-ops"));
  EXPECT_EQ(lane_pack_for_socket("\\\\.\\pipe\\vuk-dept-"), std::nullopt);
  EXPECT_EQ(lane_pack_for_socket("\\\\.\\pipe\\vuk"), std::nullopt);
}

TEST(VukEvents, TransientFailures) {
  for (const char* t : {"cannot connect to vukd pipe x: No such file or directory (os error 2)", "event stream closed",
                        "slow_consumer", "Connection reset by peer (os error 104)", "Broken pipe (os error 32)",
                        "완전 초기화가 진행 중이라 데몬을 기동하지 않는다 — 끝난 뒤 다시 실행하라"})
    EXPECT_TRUE(is_transient_stream_failure(t)) << t;
  for (const char* t : {"gone_for_good", "stream did not contain valid UTF-8", "Permission denied (os error 13)"})
    EXPECT_FALSE(is_transient_stream_failure(t)) << t;
}

TEST(VukEvents, CursorFile) {
  vuk::test::TempDir dir;
  auto seq = dir / "a" / "c.seq";
  ASSERT_TRUE(write_cursor_file(seq, 7));
  std::ifstream in(seq);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "7\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "a" / "c.tmp"));
  EXPECT_EQ(read_cursor_file(seq), 7u);
  auto bare = dir / "cursor";
  ASSERT_TRUE(write_cursor_file(bare, 12));
  EXPECT_FALSE(std::filesystem::exists(dir / "cursor.tmp"));
  EXPECT_EQ(read_cursor_file(bare), 12u);
  for (const char* content : {"abc", "", " +5 \n", "-1", "18446744073709551616"}) {
    std::ofstream(dir / "x") << content;
    auto v = read_cursor_file(dir / "x");
    if (std::string(content) == " +5 \n") EXPECT_EQ(v, 5u);
    else EXPECT_EQ(v, std::nullopt) << content;
  }
  EXPECT_EQ(read_cursor_file(dir / "missing"), std::nullopt);
  ::setenv("HOME", dir.path().c_str(), 1);
  EXPECT_EQ(expand_home_path("~/c.seq"), dir / "c.seq");
  EXPECT_EQ(expand_home_path("~c.seq"), std::filesystem::path("~c.seq"));
  // A cursor file whose folder cannot be made fails with the system's text.
  std::ofstream(dir / "file") << "x";
  auto blocked = write_cursor_file(dir / "file" / "c.seq", 1);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace vuk::tool
