#include "dept_registry.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app_test_support.hpp"
#include "support/test_env.hpp"

namespace vuk_app {
namespace {

class DeptRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("LOCALAPPDATA", (dir.path() / "lad").c_str(), 1);
    ::unsetenv("VUK_DEPTS_JSON");
    ::unsetenv("VUK_DEPT_CATALOG");
    ::unsetenv("VUK_SOCKET");
    std::filesystem::create_directories(dir.path() / ".vuk");
  }
  void write_registry(const std::string& bytes) {
    std::ofstream out(dir.path() / ".vuk" / "depts.json", std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  vuk::test::TempDir dir;
  test::Runtime rt;
};

TEST_F(DeptRegistryTest, MissingFilesGiveTheDefaults) {
  EXPECT_EQ(*list_depts(), json::parse(R"({"depts":{}})"));
  EXPECT_EQ(*read_dept_catalog(), json::parse(R"({"departments":{}})"));
  EXPECT_TRUE(list_dept_endpoints().empty());
}

TEST_F(DeptRegistryTest, BlankOrMissingSocketsAreFilledWithTheDepartmentPipe) {
  write_registry("\xEF\xBB\xBF" R"({"depts":{"research":{"display_name":"연구"},"dept-2":{"socket":"  "},
    "ops":{"socket":"\\\\.\\pipe\\custom","mission_key":"m"},"odd":5},"extra":true})");
  auto r = list_depts();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["depts"]["research"]["socket"], R"(\\.\pipe\vuk-dept-research)");
  EXPECT_EQ((*r)["depts"]["dept-2"]["socket"], R"(\\.\pipe\vuk-dept-dept-2)");
  EXPECT_EQ((*r)["depts"]["ops"]["socket"], R"(\\.\pipe\custom)");
  EXPECT_EQ((*r)["depts"]["ops"]["mission_key"], "m");
  EXPECT_EQ((*r)["depts"]["odd"], 5);
  EXPECT_EQ((*r)["extra"], true);

  auto eps = list_dept_endpoints();
  ASSERT_EQ(eps.size(), 4u);
  EXPECT_EQ(eps[0].name, "dept-2");
  EXPECT_EQ(eps[1].name, "odd");
  EXPECT_EQ(eps[1].socket, R"(\\.\pipe\vuk-dept-odd)");
  EXPECT_EQ(eps[2].name, "ops");
  EXPECT_EQ(eps[3].display_name, std::optional<std::string>("연구"));
  EXPECT_EQ(dept_display_name("research"), std::optional<std::string>("연구"));
  EXPECT_EQ(dept_display_name("nobody"), std::nullopt);
}

TEST_F(DeptRegistryTest, RegistryThatIsAnArrayIsPassedThrough) {
  write_registry("[]");
  EXPECT_EQ(*list_depts(), json::array());
  EXPECT_TRUE(list_dept_endpoints().empty());
}

TEST_F(DeptRegistryTest, BrokenRegistryFailsAndIsLoggedOncePerText) {
  write_registry("{\"depts\": ");
  testing::internal::CaptureStderr();
  auto first = list_depts();
  auto second = list_depts();
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(first);
  std::string path = (dir.path() / ".vuk" / "depts.json").string();
  EXPECT_EQ(first.error().rfind("vuk-dept 판독 실패: depts.json JSON 형식 오류(" + path + "): ", 0), 0u) << first.error();
  EXPECT_EQ(first.error(), second.error());
  auto lines = std::count(log.begin(), log.end(), '\n');
  EXPECT_EQ(lines, 1) << log;
  EXPECT_EQ(log.rfind("[vuk-app] depts.json 판독 실패(" + path + ") — 호출측에 Err 로 전달(빈 값 대체 아님)", 0), 0u) << log;

  write_registry("{\"depts\":{}}");
  ASSERT_TRUE(list_depts());
  write_registry("{\"depts\": ");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(list_depts());
  EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());  // logged again after a good read
}

TEST_F(DeptRegistryTest, NonUtf8IsAReadFailure) {
  write_registry("{\"depts\":{\"a\":{\"display_name\":\"\xff\"}}}");
  testing::internal::CaptureStderr();
  auto r = list_depts();
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("depts.json 판독 실패("), std::string::npos) << r.error();
}

TEST_F(DeptRegistryTest, EnvironmentNamesOtherFiles) {
  auto cat = dir.path() / "cat.json";
  std::ofstream(cat) << R"({"departments":{"x":{"display":"X"}}})";
  ::setenv("VUK_DEPT_CATALOG", cat.c_str(), 1);
  EXPECT_EQ((*read_dept_catalog())["departments"]["x"]["display"], "X");
  ::setenv("VUK_DEPTS_JSON", (dir.path() / "none.json").c_str(), 1);
  write_registry(R"({"depts":{"a":{}}})");
  EXPECT_EQ(*list_depts(), json::parse(R"({"depts":{}})"));
}

TEST(DeptNameFromSocket, FirstComponentWithThePrefix) {
  struct Case {
    const char* socket;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {R"(\\.\pipe\vuk-dept-3)", "3"},
      {R"(\\.\pipe\vuk)", std::nullopt},
      {R"(\\.\pipe\vuk-dept-)", std::nullopt},
      {"/run/vuk-dept-ops/vuk.sock", "ops"},
      {"/a/vuk-dept-/vuk-dept-x", std::nullopt},
      {"vuk-dept-a/vuk-dept-b", "a"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dept_name_from_socket(c.socket), c.name) << c.socket;
}

TEST_F(DeptRegistryTest, PurgePreviewMeasuresTheDepartmentDataFolder) {
  write_registry(R"({"depts":{"ops":{}}})");
  auto missing = dept_purge_preview_by_socket(R"(\\.\pipe\vuk-dept-ops)");
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["exists"], false);
  EXPECT_EQ((*missing)["size_bytes"], 0);
  EXPECT_EQ((*missing)["dept_count"], 1);
  EXPECT_EQ((*missing)["is_last"], true);
  auto state = std::filesystem::path((*missing)["state_dir"].get<std::string>());
  EXPECT_EQ(state, dir.path() / "lad" / "vuk" / "vuk-dept-ops");
  std::filesystem::create_directories(state / "sub");
  std::ofstream(state / "a") << "12345";
  std::ofstream(state / "sub" / "b") << "123";
  std::filesystem::create_symlink("/usr", state / "link");  // not followed
  write_registry(R"({"depts":{"ops":{},"dev":{}}})");
  auto found = dept_purge_preview_by_socket(R"(\\.\pipe\vuk-dept-ops)");
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["exists"], true);
  EXPECT_EQ((*found)["size_bytes"], 8 + 4);  // two files and the link's own size ("/usr")
  EXPECT_GT((*found)["mtime_secs"].get<std::uint64_t>(), 0u);
  EXPECT_EQ((*found)["is_last"], false);
  auto bad = dept_purge_preview_by_socket(R"(\\.\pipe\vuk)");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), R"(부서명 파생 실패(비표준 소켓): \\.\pipe\vuk)");
  // A name that would climb out of the data folder measures nothing.
  for (const char* hostile : {R"(\\.\pipe\vuk-dept-..)", "/run/vuk-dept-../x"}) {
    auto refused = dept_purge_preview_by_socket(hostile);
    ASSERT_FALSE(refused) << hostile;
    EXPECT_EQ(refused.error().find("부서명 파생 실패"), std::string::npos) << refused.error();
  }
}

TEST_F(DeptRegistryTest, TombstonesGoToTheMainDaemon) {
  std::mutex m;
  std::vector<json> seen;
  test::FakeDaemon d((dir.path() / "main.sock").string(), [&](int fd, int) {
    auto line = test::read_line(fd);
    if (!line) return;
    auto req = json::parse(*line);
    {
      std::lock_guard lock(m);
      seen.push_back(req);
    }
    if (req["method"] == "dept_tombstone.list") {
      test::write_all(fd, R"({"ok":true,"result":{"dept_tombstones":["a",3,"b",null]}})" "\n");
    } else {
      test::write_all(fd, R"({"ok":true,"result":{"name":")" + req["params"]["name"].get<std::string>() + "\"}}\n");
    }
  });
  ::setenv("VUK_SOCKET", d.path().c_str(), 1);
  auto list = rt.run(dept_tombstones());
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, json::parse(R"(["a","b"])"));
  auto named = rt.run(dept_tombstone_by_socket(R"(\\.\pipe\vuk-dept-9)", std::string("  ops  ")));
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ((*named)["name"], "ops");
  auto derived = rt.run(dept_tombstone_by_socket(R"(\\.\pipe\vuk-dept-9)", std::nullopt));
  EXPECT_EQ((*derived)["name"], "9");
  int before = d.connections();
  auto refused = rt.run(dept_tombstone_by_socket(R"(\\.\pipe\vuk)", std::string("   ")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), R"(부서명 파생 실패(비표준 소켓): \\.\pipe\vuk)");
  EXPECT_EQ(d.connections(), before);
  ::unsetenv("VUK_SOCKET");
}

}  // namespace
}  // namespace vuk_app
