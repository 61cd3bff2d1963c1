#include "word_split.hpp"

#include <gtest/gtest.h>

namespace vuk {
namespace {

using Words = std::vector<std::string>;

struct SplitCase {
  std::string text;
  std::optional<Words> words;
};

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, Words) { EXPECT_EQ(split_command_words(GetParam().text), GetParam().words) << GetParam().text; }

const std::optional<Words> kOpen;

INSTANTIATE_TEST_SUITE_P(
    Table, Split,
    ::testing::Values(SplitCase{R"(git commit -m "fix it")", Words{"git", "commit", "-m", "fix it"}},
                      SplitCase{R"(a"b c"d)", Words{"ab cd"}},
                      SplitCase{"echo ''", Words{"echo", ""}},
                      SplitCase{"echo '' ''", Words{"echo", "", ""}},
                      SplitCase{"\"\"", Words{""}},
                      SplitCase{"echo 'it''s'", Words{"echo", "its"}},
                      SplitCase{R"("a\"b")", Words{"a\"b"}},
                      SplitCase{R"('a\"b')", Words{R"(a\"b)"}},
                      SplitCase{R"("a\nb")", Words{R"(a\nb)"}},
                      SplitCase{R"("\$x \` \\")", Words{"$x ` \\"}},
                      SplitCase{R"(a\ b)", Words{"a b"}},
                      SplitCase{R"(ab\)", Words{"ab"}},
                      SplitCase{R"(\)", Words{}},
                      SplitCase{R"(\한 x)", Words{"한", "x"}},
                      SplitCase{"a\u3000b", Words{"a\u3000b"}},  // other Unicode spaces are word characters
                      // A stray lead byte after a backslash is one character: the quote after
                      // it still opens a quote, as in the shell that will run the line.
                      SplitCase{"\\\xC3\"a b\"", Words{"\xC3" "a b"}},
                      SplitCase{"x \\\xE2\x82 y", Words{"x", "\xE2\x82", "y"}},
                      SplitCase{"\"\\\xF0\"", Words{"\\\xF0"}},
                      SplitCase{"  a \t\r\n b  ", Words{"a", "b"}},
                      SplitCase{" \t\n\r ", Words{}},
                      SplitCase{"", Words{}},
                      SplitCase{"echo \"unterminated", kOpen},
                      SplitCase{"echo 'x", kOpen},
                      SplitCase{"echo \"x\\", kOpen}));

}  // namespace
}  // namespace vuk
