// The owner test and the operator token file.
#include "tokens.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "support/test_env.hpp"

namespace {

using nlohmann::json;

const std::optional<std::string> kToken = std::string(64, 'a');

TEST(Tokens, Matching) {
  const std::string t = *kToken;
  EXPECT_TRUE(vukd::token_matches(t, t));
  EXPECT_FALSE(vukd::token_matches(t.substr(0, 63), t));  // a prefix
  EXPECT_FALSE(vukd::token_matches(t + "a", t));           // one character more
  EXPECT_FALSE(vukd::token_matches(std::string(63, 'a') + "b", t));
  EXPECT_FALSE(vukd::token_matches("", ""));                // an empty secret never matches
}

TEST(Tokens, OwnerTable) {
  struct Case {
    const char* name;
    json params;
    bool in_pane;
    std::optional<std::string> token;
    bool owner;
  };
  const std::string t = *kToken;
  const Case cases[] = {
      {"operator_token outside", {{"operator_token", t}}, false, kToken, true},
      {"owner_token outside", {{"owner_token", t}}, false, kToken, true},
      {"right owner_token, wrong operator_token", {{"owner_token", t}, {"operator_token", "x"}}, false, kToken, true},
      {"wrong owner_token, right operator_token", {{"owner_token", "x"}, {"operator_token", t}}, false, kToken, true},
      {"inside a pane", {{"operator_token", t}}, true, kToken, false},
      {"numeric token", {{"operator_token", 5}}, false, std::string("5"), false},
      {"empty token", {{"operator_token", ""}}, false, std::string(""), false},
      {"no daemon token", {{"operator_token", t}}, false, std::nullopt, false},
      {"params not an object", json::array({t}), false, kToken, false},
      {"other key", {{"token", t}}, false, kToken, false},
  };
  for (const auto& c : cases) EXPECT_EQ(vukd::caller_is_owner(c.token, c.params, c.in_pane), c.owner) << c.name;
  // The single-key check ignores seats and the other name.
  EXPECT_TRUE(vukd::operator_token_ok(kToken, {{"operator_token", t}}, "operator_token"));
  EXPECT_FALSE(vukd::operator_token_ok(kToken, {{"owner_token", t}}, "operator_token"));
}

TEST(Tokens, IssuedTokenIsStoredOwnerOnlyAndChangesEachTime) {
  vuk::test::TempDir dir;
  auto a = vukd::issue_operator_token(dir.path());
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{64}")));
  auto read = [&] {
    std::ifstream in(dir / "operator.token", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(), *a);  // no line end
  struct stat st{};
  ASSERT_EQ(::stat((dir / "operator.token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto b = vukd::issue_operator_token(dir.path());
  ASSERT_TRUE(b.has_value());
  EXPECT_NE(*a, *b);
  EXPECT_EQ(read(), *b);
}

TEST(Tokens, UnwritableFolderGivesNoTokenAndNeverPrintsIt) {
  vuk::test::TempDir dir;
  std::ofstream(dir / "file") << "x";
  testing::internal::CaptureStderr();
  auto t = vukd::issue_operator_token(dir / "file");  // a folder that is a file
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(t.has_value());
  EXPECT_TRUE(err.starts_with("vukd: operator.token 기록 실패(GUI 오퍼레이터 승인 면제 비활성): ")) << err;
  EXPECT_FALSE(std::regex_search(err, std::regex("[0-9a-f]{64}")));
}

}  // namespace
