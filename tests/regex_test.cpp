#include "regex.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using vuk::Regex;

TEST(Regex, CompileErrorNamesTheFaultAndOffset) {
  auto r = Regex::compile("(");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "missing closing parenthesis at offset 1");
}

TEST(Regex, UnicodeClassesAndCaseFlag) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool hit;
  } cases[] = {
      {"(?i)not logged in", "Error: NOT Logged In", true},
      {R"(^\w+$)", "한국어", true},             // \w knows Hangul
      {R"(\b401\b)", "코드401오류", false},      // Hangul letters are word characters
      {R"(\b401\b)", "error 401 unauthorized", true},
      {R"(\d)", "٣", true},                     // Arabic-Indic digit
  };
  for (const auto& c : cases) {
    auto r = Regex::compile(c.pattern);
    ASSERT_TRUE(r) << c.pattern;
    EXPECT_EQ(r->search(c.subject), c.hit) << c.pattern << " on " << c.subject;
  }
}

TEST(Regex, FindGivesLeftmostByteRange) {
  auto r = Regex::compile("b+");
  ASSERT_TRUE(r);
  auto m = r->find("aabbbcbb");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start, 2u);
  EXPECT_EQ(m->end, 5u);
  auto m2 = r->find("aabbbcbb", 5);
  ASSERT_TRUE(m2);
  EXPECT_EQ(m2->start, 6u);
  EXPECT_EQ(r->source(), "b+");
}

TEST(Regex, CatastrophicPatternEndsQuicklyAsNoMatch) {
  auto r = Regex::compile("(a+)+$");
  ASSERT_TRUE(r);
  std::string subject(40, 'a');
  subject += '!';
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(r->search(subject));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST(Regex, InvalidUtf8SubjectIsSearchedNotRefused) {
  auto r = Regex::compile("ok");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->search(std::string("\xff\xfe ok")));
}

}  // namespace
