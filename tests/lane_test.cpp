// Lane rules, the lane key, ledger paths, the ledger folder and the department registry.
#include "lane.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/scoped_env.hpp"
#include "support/test_env.hpp"

using vuk::test::ScopedEnv;
using vuk::test::TempDir;
using Env = std::map<std::string, std::optional<std::string>>;
namespace fs = std::filesystem;
using Registry = std::optional<std::vector<std::string>>;

namespace {

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(Lane, SocketRules) {
  struct Case {
    std::string socket;
    bool base;
    std::optional<std::string> dept;
    bool malformed;
  };
  const Case cases[] = {
      {"", true, std::nullopt, false},
      {"   ", true, std::nullopt, false},
      {R"(\\.\pipe\vuk)", true, std::nullopt, false},
      {R"(\\.\pipe\vuk.sock)", true, std::nullopt, false},
      {R"(\\.\pipe\vuk-dept-x)", false, "x", false},
      {R"(\\.\pipe\VUK)", false, std::nullopt, false},
      {"/Users/x/.local/state/vuk/vuk.sock", true, std::nullopt, false},
      {"/Users/x/.local/state/vuk/vuk", true, std::nullopt, false},
      {"/Users/x/.local/state/vuk-dept-dept-1/vuk.sock", false, "dept-1", false},
      {"/s/vuk-dept-/vuk.sock", false, std::nullopt, true},
      {"/tmp/vuk/vuk.sock", true, std::nullopt, false},
      {"~/.vuk/state-harness/vuk.sock", false, std::nullopt, false},
      {"/tmp/whatever.sock", false, std::nullopt, false},
      {"vuk.sock", false, std::nullopt, false},
      {"vuk/vuk.sock", true, std::nullopt, false},
      {"/a/vuk-dept-/vuk-dept-b/x", false, std::nullopt, true},
      {"/a/vuk-dept-b/vuk-dept-c", false, "b", false},
      {" /tmp/vuk/vuk.sock\n", true, std::nullopt, false},
      {R"(C:\x\vuk\vuk.sock)", true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vuk::socket_is_base(c.socket), c.base) << c.socket;
    EXPECT_EQ(vuk::socket_dept(c.socket), c.dept) << c.socket;
    EXPECT_EQ(vuk::socket_malformed_dept(c.socket), c.malformed) << c.socket;
  }
}

TEST(Lane, KeysAndLedgerPaths) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "base"},
      {"  ", "base"},
      {R"(\\.\pipe\vuk)", "base"},
      {R"(\\.\pipe\vuk-dept-foo)", "._pipe_vuk-dept-foo"},
      {R"(\\.\pipe\vuk-dept-sales)", "._pipe_vuk-dept-sales"},
      {"/tmp/whatever.sock", "tmp_whatever.sock"},
      {"C:/x/y.sock", "C__x_y.sock"},
      {"/:\\", "base"},
      {"..", ".."},
  };
  for (const auto& [socket, key] : cases) {
    EXPECT_EQ(vuk::lane_key(socket), key) << socket;
    EXPECT_EQ(vuk::repair_lane_key(socket), key) << socket;
  }
  EXPECT_EQ(vuk::sanitize_sock_key(R"(\\.\pipe\vuk)"), "._pipe_vuk");

  auto ledger = vuk::ledger_path("/st", R"(\\.\pipe\vuk-dept-foo)");
  ASSERT_TRUE(ledger);
  EXPECT_EQ(*ledger, fs::path("/st/delivery-._pipe_vuk-dept-foo.jsonl"));
  EXPECT_EQ(vuk::epoch_path("/st", "").value(), fs::path("/st/delivery-base.epoch.json"));
  EXPECT_EQ(vuk::ledger_path("/st", "..").value(), fs::path("/st/delivery-...jsonl")) << "stays inside the folder";
}

TEST(Lane, LongKeysAreShortenedWithADigest) {
  const std::string z = "/" + std::string(400, 'z') + "/vuk-dept-q/vuk.sock";
  const std::string y = "/" + std::string(400, 'y') + "/vuk-dept-q/vuk.sock";
  const std::string kz = vuk::lane_key(z);
  EXPECT_EQ(kz.size(), 137u);
  EXPECT_EQ(kz.substr(0, 121), std::string(120, 'z') + "-");
  EXPECT_EQ(kz.find_first_not_of("0123456789abcdef", 121), std::string::npos) << kz;
  EXPECT_NE(vuk::lane_key(y), kz);

  // 160 characters stay whole, 161 are shortened; characters, not bytes, are counted.
  EXPECT_EQ(vuk::sanitize_sock_key(std::string(160, 'k')), std::string(160, 'k'));
  EXPECT_EQ(vuk::sanitize_sock_key(std::string(161, 'k')).size(), 137u);
  std::string hangul;
  for (int i = 0; i < 160; ++i) hangul += "한";
  EXPECT_EQ(vuk::sanitize_sock_key(hangul), hangul);
  // 160 three-byte characters make a 480-byte key: too long for a file name, so refused.
  auto refused = vuk::ledger_path("/st", hangul);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("file name"), std::string::npos) << refused.error().message;
  auto nul = vuk::ledger_path("/st", std::string("/a/b\0c", 6));
  EXPECT_FALSE(nul);
}

TEST(Lane, Classify) {
  struct Case {
    std::string socket;
    Registry registry;
    vuk::LaneClass want;
  };
  const Registry none;
  const Registry empty = std::vector<std::string>{};
  const Case cases[] = {
      {"", none, {"base", "yes", true}},
      {"   ", none, {"base", "yes", true}},
      {R"(\\.\pipe\vuk)", empty, {"base(win_pipe)", "yes", true}},
      {R"(\\.\pipe\vuk)", none, {"base(win_pipe)", "unknown", true}},
      {R"(\\.\pipe\vuk-dept-foo)", none, {"dept:foo", "unknown", true}},
      {R"(\\.\pipe\vuk-dept-foo)", std::vector<std::string>{R"(\\.\pipe\vuk-dept-foo)"}, {"dept:foo", "yes", true}},
      {R"(\\.\pipe\vuk-dept-foo)", std::vector<std::string>{R"( \\.\pipe\vuk-dept-foo)"}, {"dept:foo", "no", true}},
      {R"(\\.\pipe\other)", none, {"win_pipe_other", "unknown", true}},
      {R"(\\.\pipe\VUK)", empty, {"win_pipe_other", "no", true}},
      {"/tmp/x/vuk.sock", none, {"lane_near_miss", "unknown", true}},
      {"/tmp/whatever.sock", none, {"isolated", "unknown", true}},
      {"/tmp/a.sock", std::vector<std::string>{"/tmp/a.sock"}, {"isolated", "yes", true}},
      {"foo.sock", none, {"not_absolute", "unknown", false}},
      {"relative/vuk-dept-demo/vuk.sock", none, {"dept:demo", "unknown", false}},
      {"/s/vuk-dept-/vuk.sock", empty, {"dept_malformed", "no", true}},
      {"/tmp/vuk/vuk.sock", none, {"base", "yes", true}},
      {"/Users/x/.local/state/vuk-dept-dept-1/vuk.sock", none, {"dept:dept-1", "unknown", true}},
      {R"(\\.\pipe\x)", none, {"win_pipe_other", "unknown", true}},
      {R"(\\.\pipe\)", none, {"win_pipe_other", "unknown", false}},
      {"//./PIPE/vuk", none, {"base(win_pipe)", "unknown", true}},
      {R"(C:\x\y.sock)", none, {"not_absolute", "unknown", false}},
  };
  for (const auto& c : cases) {
    auto got = vuk::classify(c.socket, c.registry);
    EXPECT_EQ(got, c.want) << c.socket << " -> " << got.lane_class << " " << got.registered << " " << got.absolute;
  }
}

TEST(Lane, ClassWarning) {
  const std::string def = R"(\\.\pipe\vuk)";
  auto warn = [&](const std::string& s, bool from_env, const Registry& reg) {
    return vuk::lane_class_warning(s, def, from_env, vuk::classify(s, reg));
  };
  EXPECT_EQ(warn(def, false, std::nullopt), std::nullopt);
  EXPECT_EQ(warn(def, true, std::nullopt), std::nullopt) << "the default name is no mirror";
  EXPECT_EQ(warn(R"(\\.\pipe\vuk-dept-a)", true, std::nullopt), std::nullopt);
  EXPECT_EQ(warn(R"(\\.\pipe\vuk-dept-a)", true, std::vector<std::string>{}),
            R"(vukd: lane class=dept:a registered=no absolute=true socket=\\.\pipe\vuk-dept-a base_mirror=false)");
  EXPECT_EQ(warn("C:/x/vuk/vuk.sock", true, std::nullopt),
            "vukd: lane class=base registered=yes absolute=false socket=C:/x/vuk/vuk.sock base_mirror=true");
  EXPECT_EQ(warn("C:/x/vuk/vuk.sock", false, std::nullopt), std::nullopt);
  EXPECT_EQ(warn(R"(\\.\pipe\VUK)", true, std::nullopt),
            R"(vukd: lane class=win_pipe_other registered=unknown absolute=true socket=\\.\pipe\VUK base_mirror=false)");
  EXPECT_EQ(warn("/tmp/whatever.sock", true, std::nullopt),
            "vukd: lane class=isolated registered=unknown absolute=true socket=/tmp/whatever.sock base_mirror=false");
}

TEST(Lane, FoldersFromTheEnvironment) {
  ScopedEnv env(Env{{"HOME", "/h"}, {"VUK_STATE_DIR", std::nullopt}, {"ZARKU_STATE_DIR", "/legacy"},
                    {"VUK_DEPTS_JSON", std::nullopt}});
  EXPECT_EQ(vuk::lane_state_dir(), "/h/.vuk/state");
  EXPECT_EQ(vuk::depts_json_path(), "/h/.vuk/depts.json");
  const std::pair<std::string, std::string> state_cases[] = {
      {" /s ", " /s "}, {"   ", "/h/.vuk/state"}, {"", "/h/.vuk/state"}, {"\xC3\x28", "/h/.vuk/state"}};
  for (const auto& [value, want] : state_cases) {
    ScopedEnv e(Env{{"VUK_STATE_DIR", value}});
    EXPECT_EQ(vuk::lane_state_dir(), want) << value;
  }
  ScopedEnv raw(Env{{"VUK_DEPTS_JSON", "/r/\xFF.json"}});
  EXPECT_EQ(vuk::depts_json_path(), "/r/\xFF.json") << "taken as raw OS text";
}

class DeptsJson : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path file = tmp / "depts.json";
};

TEST_F(DeptsJson, ReadsSocketsInNameOrderAndSkipsBadEntries) {
  write_file(file, "\xEF\xBB\xBF" R"({"depts":{
      "zeta":{"socket":"\\\\.\\pipe\\vuk-dept-zeta","color":"red"},
      "alpha":{"socket":" \\\\.\\pipe\\vuk-dept-alpha "},
      "blank":{"socket":"  "},
      "number":{"socket":5},
      "flat":"\\\\.\\pipe\\vuk-dept-flat",
      "twin":{"socket":"\\\\.\\pipe\\vuk-dept-zeta"},
      "../../etc":{"socket":"/tmp/x/vuk-dept-evil/vuk.sock"}
  },"other":1})");
  auto sockets = vuk::read_depts_json(file);
  ASSERT_TRUE(sockets);
  const std::vector<std::string> want = {"/tmp/x/vuk-dept-evil/vuk.sock", R"( \\.\pipe\vuk-dept-alpha )",
                                         R"(\\.\pipe\vuk-dept-zeta)", R"(\\.\pipe\vuk-dept-zeta)"};
  EXPECT_EQ(*sockets, want);

  auto keys = vuk::lane_keys(file);
  ASSERT_TRUE(keys) << keys.error();
  const std::vector<std::string> want_keys = {"base", "tmp_x_vuk-dept-evil_vuk.sock", "._pipe_vuk-dept-alpha",
                                              "._pipe_vuk-dept-zeta"};
  EXPECT_EQ(*keys, want_keys);
}

TEST_F(DeptsJson, UnknownRegistryAndErrorTexts) {
  const std::string path = file.string();
  struct Case {
    const char* what;
    std::optional<std::string> content;  // nothing: no file
    bool known;                          // read_depts_json gives a list
    std::string lane_keys_error;         // "" when lane_keys succeeds
  };
  const Case cases[] = {
      {"missing", std::nullopt, false, ""},
      {"empty registry", R"({"depts":{}})", true, ""},
      {"not JSON", "{depts", false, "key must be a string at line 1 column 2"},
      {"array top", "[]", false, path + ": no `depts` object"},
      {"depts not object", R"({"depts":[]})", false, path + ": no `depts` object"},
      {"no depts", R"({})", false, path + ": no `depts` object"},
      {"trailing text", R"({"depts":{}} x)", false, "trailing characters at line 1 column 14"},
      {"not UTF-8", "{\"depts\":{\"a\":{\"socket\":\"/x/vuk-dept-\xFF/s\"}}}", false, ""},
  };
  for (const auto& c : cases) {
    fs::remove(file);
    if (c.content) write_file(file, *c.content);
    EXPECT_EQ(vuk::read_depts_json(file).has_value(), c.known) << c.what;
    auto keys = vuk::lane_keys(file);
    if (c.lane_keys_error.empty()) {
      EXPECT_TRUE(keys) << c.what << ": " << keys.error();
    } else {
      ASSERT_FALSE(keys) << c.what;
      EXPECT_EQ(keys.error().rfind(path + ": ", 0), 0u) << keys.error();
      EXPECT_NE(keys.error().find(c.lane_keys_error), std::string::npos) << keys.error();
    }
  }
  fs::remove(file);
  EXPECT_EQ(vuk::lane_keys(file).value(), std::vector<std::string>{"base"});
  // Lossy decoding lets lane_keys read what read_depts_json refuses.
  write_file(file, "{\"depts\":{\"a\":{\"socket\":\"/x/vuk-dept-\xFF/s\"}}}");
  EXPECT_EQ(vuk::lane_keys(file).value(), (std::vector<std::string>{"base", "x_vuk-dept-\uFFFD_s"}));
}

TEST_F(DeptsJson, FoldersLinksAndOversizeReadAsUnknown) {
  const std::string good = R"({"depts":{"a":{"socket":"\\\\.\\pipe\\vuk-dept-a"}}})";
  fs::create_directory(file);
  EXPECT_FALSE(vuk::read_depts_json(file));
  auto dir_err = vuk::lane_keys(file);
  ASSERT_FALSE(dir_err);
  EXPECT_NE(dir_err.error().find("Is a directory"), std::string::npos) << dir_err.error();
  fs::remove(file);

  write_file(tmp / "real.json", good);
  fs::create_symlink(tmp / "real.json", file);
  EXPECT_FALSE(vuk::read_depts_json(file)) << "a link is never followed";
  fs::remove(file);

  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_FALSE(vuk::read_depts_json(file)) << "a FIFO reads as unknown instead of blocking";
  fs::remove(file);

  // Only the first MiB is read: a registry padded past it no longer parses.
  std::string big = R"({"depts":{"a":{"socket":"\\\\.\\pipe\\vuk-dept-a"}},"pad":")" + std::string(1 << 20, 'p') + "\"}";
  write_file(file, big);
  EXPECT_FALSE(vuk::read_depts_json(file));
  EXPECT_TRUE(vuk::lane_keys(file)) << "lane_keys reads the whole file";
  write_file(file, good);
  EXPECT_EQ(vuk::read_depts_json(file).value(), std::vector<std::string>{R"(\\.\pipe\vuk-dept-a)"});
}

TEST(Lane, DepartmentNameCheck) {
  const std::pair<std::string, bool> cases[] = {
      {"sales", true},           {"영업", true},
      {"", false},               {".", false},
      {"..", false},             {"a/b", false},
      {"..\\x", false},          {std::string("a\0b", 3), false},
      {std::string(245, 'n'), true}, {std::string(246, 'n'), false},
  };
  for (const auto& [name, ok] : cases) {
    auto r = vuk::check_dept_name(name);
    EXPECT_EQ(r.has_value(), ok) << name;
    if (!r) {
      EXPECT_NE(r.error().message.find("department name"), std::string::npos) << r.error().message;
    }
  }
}

}  // namespace
