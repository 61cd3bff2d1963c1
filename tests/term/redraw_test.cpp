#include <gtest/gtest.h>

#include <random>
#include <string>

#include "term/terminal.hpp"
#include "term_test_util.hpp"

namespace vuk::term {
namespace {

#define CSI "\x1b["

// A redraw must rebuild not only what is shown but the state the program goes on from: after
// the redraw, the same further output gives the same screen on both terminals.
struct RedrawCase {
  const char* name;
  std::uint16_t rows, cols;
  std::string setup;
  std::string then;
};

class RedrawCases : public ::testing::TestWithParam<RedrawCase> {};

TEST_P(RedrawCases, FreshTerminalContinuesIdentically) {
  const RedrawCase& c = GetParam();
  Terminal original(c.rows, c.cols);
  original.feed(c.setup);
  Terminal copy(c.rows, c.cols);
  copy.feed(original.redraw());
  ASSERT_EQ(testing::snapshot(copy), testing::snapshot(original));
  EXPECT_EQ(copy.feed(c.then), original.feed(c.then));
  EXPECT_EQ(testing::snapshot(copy), testing::snapshot(original));
}

const RedrawCase kRedraw[] = {
    {"colours_and_attributes", 4, 30,
     CSI "1;31mred" CSI "0m " CSI "2;3mdim" CSI "0m " CSI "7;38;5;200minv" CSI "0m " CSI
         "38;2;1;2;3;48;2;4;5;6mrgb" CSI "4;9m",
     "more" CSI "m plain"},
    {"background_runs_without_text", 3, 20, CSI "44m" CSI "2K" CSI "0m" CSI "5Gx" CSI "41m" CSI "3X", "y"},
    {"main_under_alternate", 4, 20, "main text" CSI "3;4H" CSI "1m\x1b(0" CSI "?1049h" CSI "mon alt",
     CSI "?1049lqq back"},
    {"alternate_47_keeps_pen", 4, 20, "main" CSI "?47h" CSI "2;2Halt", CSI "?47l!"},
    {"saved_cursor_main", 4, 20, "ab" CSI "32m\x1b" "7" CSI "0m" CSI "3;3Hx", "\x1b" "8saved"},
    {"saved_cursor_in_alternate", 4, 20, CSI "?1049h" CSI "2;5H\x1b" "7" CSI "H", "\x1b" "8z" CSI "?1049lm"},
    {"pending_wrap", 3, 5, "abcde", "f"},
    {"pending_wrap_wide", 3, 6, "abcd\xe4\xb8\xad", "x"},
    {"soft_wrapped_rows", 4, 5, "abcdefghijkl", CSI "1;1H" CSI "K"},
    {"wrap_before_wide", 3, 5, "abcd\xe4\xb8\xad" "x", CSI "H"},
    {"wrap_into_blank", 3, 5, "abcdef" CSI "D" CSI "X", ""},
    {"scroll_region_and_origin", 6, 10, "1\r\n2\r\n3\r\n4\r\n5\r\n6" CSI "2;4r" CSI "?6h" CSI "2;3Hx",
     "\n\n\ny" CSI "6n"},
    {"modes", 3, 10, CSI "?1h\x1b=" CSI "?2004;1004;1000;1006h" CSI "4h" CSI "?7l" CSI "?25l", "ab" CSI "H" "c"},
    {"synchronized_update", 3, 10, CSI "?2026hframe", CSI "?2026l"},
    {"line_drawing_charsets", 3, 10, "\x1b)0\x0eqq\x0f" "a\x1b(0" "x", "lk\x0eq"},
    {"title", 3, 10, "\x1b]2;my title\x07" "x", ""},
    {"combining_and_wide", 3, 10, "e\xcc\x81\xe4\xb8\xad\xed\x95\x9c", "\xcc\x88"},
    {"tabs_are_not_rebuilt_but_cursor_is", 3, 20, "a\tb", "c"},
};

INSTANTIATE_TEST_SUITE_P(Redraw, RedrawCases, ::testing::ValuesIn(kRedraw),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Redraw, FreshTerminalGivesShortRedraw) {
  Terminal t(24, 80);
  Terminal copy(24, 80);
  const std::string r = t.redraw();
  EXPECT_LT(r.size(), 40u) << r;
  copy.feed(r);
  EXPECT_EQ(testing::snapshot(copy), testing::snapshot(t));
}

// Random output (text, controls and sequences) never breaks the emulator, does not depend on
// where it is cut, and the redraw of whatever it made still rebuilds it.
TEST(Redraw, RandomOutputRoundTrips) {
  static const char* const kPieces[] = {
      "a", "bc", " ", "\xe4\xb8\xad", "\xed\x95\x9c", "e\xcc\x81", "\r", "\n", "\t", "\b",
      CSI "K", CSI "1K", CSI "2J", CSI "J", CSI "3;5H", CSI "H", CSI "2A", CSI "3B", CSI "9C",
      CSI "D", CSI "2L", CSI "M", CSI "3@", CSI "2P", CSI "4X", CSI "2;5r", CSI "r", CSI "S",
      CSI "T", "\x1bM", "\x1b" "7", "\x1b" "8", CSI "?1049h", CSI "?1049l", CSI "?47h",
      CSI "?47l", CSI "1;33m", CSI "0m", CSI "44m", CSI "7m", CSI "38;5;99m", CSI "?7l",
      CSI "?7h", CSI "4h", CSI "4l", CSI "?6h", CSI "?6l", CSI "5b", "\x1b(0", "\x1b(B",
      CSI "?25l", "\xff", CSI "3g", "\x1bH", CSI "Z", CSI "6n",
  };
  std::mt19937 rng(7);
  for (int round = 0; round < 1000; ++round) {
    const std::uint16_t rows = std::uniform_int_distribution<std::uint16_t>(1, 8)(rng);
    const std::uint16_t cols = std::uniform_int_distribution<std::uint16_t>(1, 12)(rng);
    Terminal t(rows, cols);
    std::string input;
    for (int i = 0; i < 60; ++i) {
      input += kPieces[std::uniform_int_distribution<std::size_t>(0, std::size(kPieces) - 1)(rng)];
    }
    t.feed(input);
    Terminal split(rows, cols);
    const std::size_t cut = std::uniform_int_distribution<std::size_t>(0, input.size())(rng);
    split.feed(std::string_view(input).substr(0, cut));
    split.feed(std::string_view(input).substr(cut));
    ASSERT_EQ(testing::snapshot(split), testing::snapshot(t)) << "cut at " << cut;
    if (round % 3 == 0) {
      t.resize(std::uniform_int_distribution<std::uint16_t>(1, 8)(rng),
               std::uniform_int_distribution<std::uint16_t>(1, 12)(rng));
    }
    const CursorView c = t.cursor();
    ASSERT_LT(c.row, t.rows());
    ASSERT_LT(c.col, t.cols());
    Terminal copy(t.rows(), t.cols());
    copy.feed(t.redraw());
    ASSERT_EQ(testing::snapshot(copy), testing::snapshot(t))
        << "round " << round << "\ninput: " << ::testing::PrintToString(input)
        << "\nredraw: " << ::testing::PrintToString(t.redraw());
  }
}

// Arbitrary bytes, weighted towards the ones that start and continue sequences: the emulator
// keeps a cursor on its screen and a redraw that rebuilds it.
TEST(Redraw, ArbitraryBytesRoundTrip) {
  static const char kBiased[] = "\x1b[];?>:0123456789;mHJKr\x07\x1b\\P_^X\xc2\x9b\x9c\xe4\xb8\xad\n\r\x08\t";
  std::mt19937 rng(3);
  for (int round = 0; round < 300; ++round) {
    std::string input;
    for (int i = 0; i < 400; ++i) {
      if (rng() % 2) {
        input.push_back(kBiased[rng() % (sizeof kBiased - 1)]);
      } else {
        input.push_back(static_cast<char>(rng() % 256));
      }
    }
    Terminal t(6, 9);
    t.feed(input);
    ASSERT_LT(t.cursor().row, t.rows());
    ASSERT_LT(t.cursor().col, t.cols());
    Terminal copy(6, 9);
    copy.feed(t.redraw());
    ASSERT_EQ(testing::snapshot(copy), testing::snapshot(t))
        << "input: " << ::testing::PrintToString(input);
  }
}

}  // namespace
}  // namespace vuk::term
