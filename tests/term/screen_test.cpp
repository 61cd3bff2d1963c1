#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/terminal.hpp"
#include "term_test_util.hpp"

namespace vuk::term {
namespace {

using testing::visible_rows;

struct ScreenCase {
  const char* name;
  std::uint16_t rows, cols;
  std::string input;
  std::vector<std::string> expected;  // trimmed rows; empty rows at the bottom left out
  int cur_row, cur_col;
};

class ScreenCases : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenCases, ScreenAndCursor) {
  const ScreenCase& c = GetParam();
  Terminal t(c.rows, c.cols);
  t.feed(c.input);
  EXPECT_EQ(visible_rows(t), c.expected);
  EXPECT_EQ(t.cursor().row, c.cur_row);
  EXPECT_EQ(t.cursor().col, c.cur_col);
}

// Feeding the input cut at any byte gives the same screen as feeding it whole.
TEST_P(ScreenCases, SplitAnywhere) {
  const ScreenCase& c = GetParam();
  Terminal whole(c.rows, c.cols);
  whole.feed(c.input);
  const std::string expected = testing::snapshot(whole);
  for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
    Terminal t(c.rows, c.cols);
    t.feed(std::string_view(c.input).substr(0, cut));
    t.feed(std::string_view(c.input).substr(cut));
    ASSERT_EQ(testing::snapshot(t), expected) << "cut at " << cut;
  }
}

// Feeding the redraw into a fresh terminal reproduces the screen.
TEST_P(ScreenCases, RedrawRoundTrip) {
  const ScreenCase& c = GetParam();
  Terminal t(c.rows, c.cols);
  t.feed(c.input);
  Terminal copy(c.rows, c.cols);
  copy.feed(t.redraw());
  EXPECT_EQ(testing::snapshot(copy), testing::snapshot(t));
}

#define CSI "\x1b["

const ScreenCase kText[] = {
    {"plain", 3, 10, "hello", {"hello"}, 0, 5},
    {"crlf", 3, 10, "ab\r\ncd", {"ab", "cd"}, 1, 2},
    {"lf_keeps_column", 3, 10, "ab\ncd", {"ab", "  cd"}, 1, 4},
    {"autowrap", 3, 5, "abcdefg", {"abcde", "fg"}, 1, 2},
    {"pending_wrap_holds_cursor", 3, 5, "abcde", {"abcde"}, 0, 4},
    {"pending_wrap_then_crlf", 3, 5, "abcde\r\nx", {"abcde", "x"}, 1, 1},
    {"pending_wrap_cleared_by_move", 3, 5, "abcde" CSI "Dx", {"abcxe"}, 0, 4},
    {"no_autowrap_overwrites_last", 3, 5, CSI "?7labcdefg", {"abcdg"}, 0, 4},
    {"wrap_scrolls", 2, 3, "abcdefghi", {"def", "ghi"}, 1, 2},
    {"backspace", 3, 10, "abc\b\bX", {"aXc"}, 0, 2},
    {"backspace_at_pending_wrap", 3, 5, "abcde\bX", {"abcXe"}, 0, 4},
    {"tab_keeps_pending_wrap", 3, 5, "abcde\tX", {"abcde", "X"}, 1, 1},
    {"tabs", 3, 20, "a\tb\tc", {"a       b       c"}, 0, 17},
    {"tab_stops_set_and_cleared", 3, 20, CSI "3g" "\x1b[5G\x1bH\r\tx", {"    x"}, 0, 5},
    {"tab_clear_one", 3, 20, "\t" CSI "g\r\tx", {"                x"}, 0, 17},
    {"back_tab", 3, 20, "\t\tx" CSI "2Zy" CSI "3Zz", {"z       y       x"}, 0, 1},
    {"forward_tab_n", 3, 20, CSI "2Ix", {"                x"}, 0, 17},
    {"wide", 3, 10, "\xe4\xb8\xad\xe6\x96\x87x", {"\xe4\xb8\xad\xe6\x96\x87x"}, 0, 5},
    {"wide_wraps_at_last_column", 3, 5, "ab\xe4\xb8\xad\xe6\x96\x87", {"ab\xe4\xb8\xad", "\xe6\x96\x87"}, 1, 2},
    {"wide_overwritten_left_half", 3, 10, "\xe4\xb8\xad" "\rx", {"x"}, 0, 1},
    {"wide_overwritten_right_half", 3, 10, "\xe4\xb8\xad" CSI "2Gx", {" x"}, 0, 2},
    {"hangul", 3, 10, "\xed\x95\x9c\xea\xb5\xad", {"\xed\x95\x9c\xea\xb5\xad"}, 0, 4},
    {"hangul_jamo_join", 3, 10, "\xe1\x84\x92\xe1\x85\xa1x", {"\xe1\x84\x92\xe1\x85\xa1x"}, 0, 3},
    {"combining", 3, 10, "e\xcc\x81x", {"e\xcc\x81x"}, 0, 2},
    {"combining_at_line_end", 2, 3, "abe\xcc\x81", {"abe\xcc\x81"}, 0, 2},
    {"combining_after_wide", 3, 10, "\xe4\xb8\xad\xcc\x81" "a", {"\xe4\xb8\xad\xcc\x81" "a"}, 0, 3},
    {"combining_at_line_start_dropped", 3, 10, "\xcc\x81x", {"x"}, 0, 1},
    {"emoji_zwj_sequence", 3, 10, "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x92\xbb", {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x92\xbb"}, 0, 4},
    {"invalid_utf8_replaced", 3, 10, "a\xff" "b", {"a\xef\xbf\xbd" "b"}, 0, 3},
    {"repeat", 3, 10, "ab" CSI "3b", {"abbbb"}, 0, 5},
    {"dec_graphics", 3, 10, "\x1b(0lqk\x1b(Bq", {"\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90q"}, 0, 4},
    {"shift_out_g1", 3, 10, "\x1b)0x\x0ex\x0fx", {"x\xe2\x94\x82x"}, 0, 3},
    {"decaln", 2, 3, "ab\x1b#8", {"EEE", "EEE"}, 0, 0},
    {"ris", 3, 10, "abc" CSI "?25l\x1b" "c" "x", {"x"}, 0, 1},
};

const ScreenCase kCursor[] = {
    {"cup", 5, 10, CSI "3;4Hx", {"", "", "   x"}, 2, 4},
    {"cup_default", 5, 10, "ab" CSI "Hx", {"xb"}, 0, 1},
    {"cup_clamped", 5, 10, CSI "99;99Hx", {"", "", "", "", "         x"}, 4, 9},
    {"cuu_cud_cuf_cub", 5, 10, CSI "3;3H" CSI "2A" CSI "3C" CSI "B" CSI "2Dx", {"", "   x"}, 1, 4},
    {"cuu_stops_at_top", 5, 10, CSI "2;1H" CSI "9Ax", {"x"}, 0, 1},
    {"cha_hpa", 3, 10, CSI "5Ga" CSI "2`b", {" b  a"}, 0, 2},
    {"vpa", 5, 10, CSI "3dx", {"", "", "x"}, 2, 1},
    {"cnl_cpl", 5, 10, "ab" CSI "2Ex" CSI "Fy", {"ab", "y", "x"}, 1, 1},
    {"hpr_vpr", 5, 10, CSI "2a" CSI "e" "x", {"", "  x"}, 1, 3},
    {"cursor_save_restore", 3, 10, "ab\x1b" "7" CSI "3;5Hx\x1b" "8y", {"aby", "", "    x"}, 0, 3},
    {"scosc_scorc", 3, 10, "ab" CSI "s" CSI "3;5Hx" CSI "uy", {"aby", "", "    x"}, 0, 3},
    {"restore_without_save_homes", 3, 10, "ab\x1b" "8y", {"yb"}, 0, 1},
    {"save_restore_1048", 3, 10, "ab" CSI "?1048h" CSI "3;5Hx" CSI "?1048ly", {"aby", "", "    x"}, 0, 3},
    {"restore_brings_charset_back", 3, 10, "\x1b(0\x1b" "7\x1b(Bq\x1b" "8q", {"\xe2\x94\x80"}, 0, 1},
};

const ScreenCase kErase[] = {
    {"el0", 3, 10, "abcdef" CSI "3G" CSI "K", {"ab"}, 0, 2},
    {"el1", 3, 10, "abcdef" CSI "3G" CSI "1K", {"   def"}, 0, 2},
    {"el2", 3, 10, "abcdef" CSI "2K", {}, 0, 6},
    {"ed0", 3, 10, "abc\r\ndef\r\nghi" CSI "2;2H" CSI "J", {"abc", "d"}, 1, 1},
    {"ed1", 3, 10, "abc\r\ndef\r\nghi" CSI "2;2H" CSI "1J", {"", "  f", "ghi"}, 1, 1},
    {"ed2", 3, 10, "abc\r\ndef" CSI "2J", {}, 1, 3},
    {"ech", 3, 10, "abcdef" CSI "2G" CSI "3X", {"a   ef"}, 0, 1},
    {"ech_past_end", 3, 5, "abcde" CSI "3G" CSI "99X", {"ab"}, 0, 2},
    {"erase_half_of_wide", 3, 10, "a\xe4\xb8\xad" "b" CSI "3G" CSI "X", {"a  b"}, 0, 2},
    {"ich", 3, 10, "abcdef" CSI "2G" CSI "2@", {"a  bcdef"}, 0, 1},
    {"ich_pushes_off_edge", 3, 5, "abcde" CSI "2G" CSI "2@", {"a  bc"}, 0, 1},
    {"dch", 3, 10, "abcdef" CSI "2G" CSI "2P", {"adef"}, 0, 1},
    {"dch_splits_wide", 3, 10, "a\xe4\xb8\xad" "b" CSI "3G" CSI "P", {"a b"}, 0, 2},
    {"insert_mode", 3, 10, "abc\r" CSI "4hXY" CSI "4lZ", {"XYZbc"}, 0, 3},
    {"il", 4, 10, "a\r\nb\r\nc" CSI "2;1H" CSI "L", {"a", "", "b", "c"}, 1, 0},
    {"dl", 4, 10, "a\r\nb\r\nc\r\nd" CSI "2;3H" CSI "2M", {"a", "d"}, 1, 0},
};

const ScreenCase kScroll[] = {
    {"region_lf_scrolls_region_only", 5, 10,
     "1\r\n2\r\n3\r\n4\r\n5" CSI "2;4r" CSI "4;1H\nx", {"1", "3", "4", "x", "5"}, 3, 1},
    {"region_ri_at_top", 5, 10, "1\r\n2\r\n3\r\n4\r\n5" CSI "2;4r" CSI "2;1H\x1bMx",
     {"1", "x", "2", "3", "5"}, 1, 1},
    {"ri_at_screen_top", 3, 10, "a\r\nb" CSI "H\x1bMx", {"x", "a", "b"}, 0, 1},
    {"su_sd", 4, 10, "1\r\n2\r\n3\r\n4" CSI "S", {"2", "3", "4"}, 3, 1},
    {"sd", 4, 10, "1\r\n2\r\n3\r\n4" CSI "2T", {"", "", "1", "2"}, 3, 1},
    {"region_su", 5, 10, "1\r\n2\r\n3\r\n4\r\n5" CSI "2;4r" CSI "S", {"1", "3", "4", "", "5"}, 0, 0},
    {"origin_mode", 5, 10, CSI "2;4r" CSI "?6h" CSI "1;1Hx" CSI "9;1Hy", {"", "x", "", "y"}, 3, 1},
    {"origin_mode_vpa", 5, 10, CSI "3;5r" CSI "?6h" CSI "2dx", {"", "", "", "x"}, 3, 1},
    {"bad_region_ignored", 5, 10, "ab" CSI "4;2r" "c", {"abc"}, 0, 3},
    {"il_outside_region_ignored", 5, 10, "a\r\nb" CSI "3;4r" CSI "1;1H" CSI "L", {"a", "b"}, 0, 0},
    {"nel_and_ind", 3, 10, "ab\x1b" "Ec\x1b" "Dd", {"ab", "c", " d"}, 2, 2},
    {"c1_nel_ind_ri", 3, 10, "ab\xc2\x85" "c\xc2\x84" "d\xc2\x8d\xc2\x8d" "e", {"abe", "c", " d"}, 0, 3},
    {"sd_with_many_params_ignored", 3, 10, "a\r\nb" CSI "1;2;3;4;5T", {"a", "b"}, 1, 1},
};

const ScreenCase kAlternate[] = {
    {"alt_1049_clears_and_returns", 3, 10, "main" CSI "?1049h" "alt" CSI "?1049l" "!", {"main!"}, 0, 5},
    {"alt_1049_shows_alt", 3, 10, "main" CSI "?1049h" CSI "2;1Halt", {"", "alt"}, 1, 3},
    {"alt_47_keeps_cursor", 3, 10, "main" CSI "?47hx" CSI "?47ly", {"main y"}, 0, 6},
    {"alt_47_keeps_alt_content", 3, 10, CSI "?47hx" CSI "?47l" CSI "?47h", {"x"}, 0, 1},
    {"alt_1047_clears_on_leave", 3, 10, CSI "?1047hx" CSI "?1047l" CSI "?47h", {}, 0, 1},
    {"alt_saved_cursor_separate", 3, 10, "ab\x1b" "7" CSI "?1049h" CSI "3;3H\x1b" "7" CSI "?1049l" "\x1b" "8z",
     {"abz"}, 0, 3},
};

INSTANTIATE_TEST_SUITE_P(Text, ScreenCases, ::testing::ValuesIn(kText),
                         [](const auto& i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(Cursor, ScreenCases, ::testing::ValuesIn(kCursor),
                         [](const auto& i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(Erase, ScreenCases, ::testing::ValuesIn(kErase),
                         [](const auto& i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(Scroll, ScreenCases, ::testing::ValuesIn(kScroll),
                         [](const auto& i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(Alternate, ScreenCases, ::testing::ValuesIn(kAlternate),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------
// Attributes

struct SgrCase {
  const char* name;
  std::string input;  // followed by "X", whose cell is inspected
  std::string pen;    // testing::describe of the pen
};

class SgrCases : public ::testing::TestWithParam<SgrCase> {};

TEST_P(SgrCases, PenOfPrintedCell) {
  Terminal t(2, 10);
  t.feed(GetParam().input + "X");
  EXPECT_EQ(testing::describe(t.cell(0, 0).pen), GetParam().pen);
  Terminal copy(2, 10);
  copy.feed(t.redraw());
  EXPECT_EQ(testing::describe(copy.cell(0, 0).pen), GetParam().pen) << "after redraw";
}

const SgrCase kSgr[] = {
    {"none", "", "d/d/0"},
    {"all_attrs", CSI "1;2;3;4;5;7;8;9m", "d/d/ff"},
    {"bold_dim_off_together", CSI "1;2;3m" CSI "22m", "d/d/4"},
    {"each_off", CSI "1;2;3;4;5;7;8;9m" CSI "23;24;25;27;28;29m", "d/d/3"},
    {"reset_empty", CSI "1;31m" CSI "m", "d/d/0"},
    {"reset_zero", CSI "1;31m" CSI "0m", "d/d/0"},
    {"basic_colors", CSI "31;42m", "i1/i2/0"},
    {"bright_colors", CSI "91;102m", "i9/i10/0"},
    {"default_colors", CSI "31;42m" CSI "39;49m", "d/d/0"},
    {"indexed_semicolon", CSI "38;5;200;48;5;17m", "i200/i17/0"},
    {"rgb_semicolon", CSI "38;2;1;2;3;48;2;250;251;252m", "#010203/#fafbfc/0"},
    {"rgb_colon_with_space", CSI "38:2::10:20:30m", "#0a141e/d/0"},
    {"rgb_colon_without_space", CSI "48:2:10:20:30m", "d/#0a141e/0"},
    {"indexed_colon", CSI "38:5:99m", "i99/d/0"},
    {"underline_style_off", CSI "4m" CSI "4:0m", "d/d/0"},
    {"underline_style_curly", CSI "4:3m", "d/d/8"},
    {"double_underline", CSI "21m", "d/d/8"},
    {"underline_color_ignored", CSI "58;5;3;1m", "d/d/1"},
    {"attrs_after_color", CSI "38;5;1;1m", "i1/d/1"},
    {"truncated_extended_color", CSI "38;5m", "d/d/0"},
    {"blink_rapid", CSI "6m", "d/d/10"},
};

INSTANTIATE_TEST_SUITE_P(Sgr, SgrCases, ::testing::ValuesIn(kSgr),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Screen, ErasedCellsTakeTheBackground) {
  Terminal t(2, 5);
  t.feed(CSI "44m" CSI "2J" CSI "0mab");
  EXPECT_EQ(testing::describe(t.cell(1, 3).pen), "d/i4/0");
  EXPECT_TRUE(t.cell(1, 3).text.empty());
  EXPECT_EQ(testing::describe(t.cell(0, 0).pen), "d/d/0");
}

TEST(Screen, InverseAndDimCellsReadable) {
  Terminal t(2, 20);
  t.feed("\xe2\x9d\xaf " CSI "7m " CSI "27;2mhint text" CSI "22m");
  EXPECT_EQ(t.cell(0, 0).text, "\xe2\x9d\xaf");
  EXPECT_TRUE(t.cell(0, 2).pen.has(kInverse));
  EXPECT_TRUE(t.cell(0, 3).pen.has(kDim));
  EXPECT_FALSE(t.cell(0, 3).pen.has(kInverse));
  EXPECT_EQ(t.cell(0, 3).text, "h");
}

TEST(Screen, WideCellViews) {
  Terminal t(2, 10);
  t.feed("a\xe4\xb8\xad");
  EXPECT_EQ(t.cell(0, 1).width, 2);
  EXPECT_EQ(t.cell(0, 1).text, "\xe4\xb8\xad");
  EXPECT_EQ(t.cell(0, 2).width, 0);
  EXPECT_EQ(t.cell(0, 2).text, "");
  EXPECT_EQ(t.cell(9, 9).text, "");  // outside the screen
}

// ---------------------------------------------------------------------------------------------
// Row and screen text

TEST(Screen, RowTextRanges) {
  Terminal t(3, 12);
  t.feed("ab" CSI "6Gc\xe4\xb8\xad" "d");
  EXPECT_EQ(t.row_text(0), "ab   c\xe4\xb8\xad" "d");
  EXPECT_EQ(t.row_text(0, RowText::padded), "ab   c\xe4\xb8\xad" "d   ");
  EXPECT_EQ(t.row_text(0, 0, 5), "ab");
  EXPECT_EQ(t.row_text(0, 2, 4), "   c");
  EXPECT_EQ(t.row_text(0, 6, 2), "\xe4\xb8\xad");
  EXPECT_EQ(t.row_text(0, 7, 2), "d");  // starts on the right half of the wide character
  EXPECT_EQ(t.row_text(0, 7, 2, RowText::padded), " d");
  EXPECT_EQ(t.row_text(0, 10, 50, RowText::padded), "  ");
  EXPECT_EQ(t.row_text(1), "");
  EXPECT_EQ(t.row_text(1, RowText::padded), std::string(12, ' '));
  EXPECT_EQ(t.row_text(5), "");
}

TEST(Screen, WrittenSpacesAreText) {
  Terminal t(2, 10);
  t.feed("> " CSI "0m");
  EXPECT_EQ(t.row_text(0), "> ");  // a space the program drew is kept; untouched cells are not
}

TEST(Screen, ScreenTextJoinsSoftWrappedRows) {
  Terminal t(4, 5);
  t.feed("abcdefg\r\nxy\r\n");
  EXPECT_TRUE(t.row_wrapped(0));
  EXPECT_FALSE(t.row_wrapped(1));
  EXPECT_EQ(t.screen_text(), "abcdefg\nxy");
}

TEST(Screen, EraseToEndClearsSoftWrap) {
  Terminal t(3, 5);
  t.feed("abcdefg" CSI "1;3H" CSI "K");
  EXPECT_FALSE(t.row_wrapped(0));
  EXPECT_EQ(t.screen_text(), "ab\nfg");
}

// ---------------------------------------------------------------------------------------------
// Scrollback

TEST(Scrollback, KeepsLinesScrolledOffTheMainScreen) {
  Terminal t(3, 10);
  t.feed("1\r\n2\r\n3\r\n4\r\n5");
  ASSERT_EQ(t.scrollback_size(), 2u);
  EXPECT_EQ(t.scrollback_line(0), "1");
  EXPECT_EQ(t.scrollback_line(1), "2");
  EXPECT_EQ(visible_rows(t), (std::vector<std::string>{"3", "4", "5"}));
}

TEST(Scrollback, NotFromAlternateScreenOrInnerRegionOrDeletedLines) {
  Terminal t(4, 10);
  t.feed(CSI "?1049h1\r\n2\r\n3\r\n4\r\n5" CSI "?1049l");
  t.feed(CSI "2;4r" CSI "4;1H\n\n\n" CSI "r");
  t.feed(CSI "H" CSI "2M");
  EXPECT_EQ(t.scrollback_size(), 0u);
}

TEST(Scrollback, LimitDropsOldest) {
  Terminal t(2, 10, 5);
  for (int i = 0; i < 20; ++i) t.feed(std::to_string(i) + "\r\n");
  ASSERT_EQ(t.scrollback_size(), 5u);
  EXPECT_EQ(t.scrollback_line(0), "14");
  EXPECT_EQ(t.scrollback_line(4), "18");
}

TEST(Scrollback, DefaultHoldsTenThousandLines) {
  Terminal t(2, 10);
  std::string out;
  for (int i = 0; i < 10'050; ++i) out += std::to_string(i) + "\r\n";
  t.feed(out);
  ASSERT_EQ(t.scrollback_size(), 10'000u);
  EXPECT_EQ(t.scrollback_line(0), "49");
  EXPECT_EQ(t.scrollback_line(9'999), "10048");
}

TEST(Scrollback, EraseSavedLines) {
  Terminal t(2, 10);
  t.feed("1\r\n2\r\n3" CSI "3J");
  EXPECT_EQ(t.scrollback_size(), 0u);
  EXPECT_EQ(visible_rows(t), (std::vector<std::string>{"2", "3"}));
}

// ---------------------------------------------------------------------------------------------
// Modes

struct ModeCase {
  const char* name;
  std::string input;
  bool Modes::*flag;
};

class ModeCases : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeCases, SetAndReset) {
  const ModeCase& c = GetParam();
  Terminal t(3, 10);
  const bool initial = t.modes().*c.flag;
  t.feed(c.input);
  EXPECT_NE(t.modes().*c.flag, initial);
  Terminal copy(3, 10);
  copy.feed(t.redraw());
  EXPECT_EQ(copy.modes(), t.modes()) << "after redraw";
}

const ModeCase kModes[] = {
    {"decckm", CSI "?1h", &Modes::application_cursor},
    {"keypad", "\x1b=", &Modes::application_keypad},
    {"origin", CSI "?6h", &Modes::origin},
    {"autowrap", CSI "?7l", &Modes::autowrap},
    {"cursor_hidden", CSI "?25l", &Modes::cursor_visible},
    {"insert", CSI "4h", &Modes::insert},
    {"bracketed_paste", CSI "?2004h", &Modes::bracketed_paste},
    {"synchronized_update", CSI "?2026h", &Modes::synchronized_update},
    {"focus", CSI "?1004h", &Modes::focus_events},
    {"several_in_one", CSI "?1;2004;2026h" CSI "?1;2026l", &Modes::bracketed_paste},
};

INSTANTIATE_TEST_SUITE_P(Modes, ModeCases, ::testing::ValuesIn(kModes),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Modes, MouseTrackingAndEncoding) {
  Terminal t(3, 10);
  t.feed(CSI "?1002h" CSI "?1006h");
  EXPECT_EQ(t.modes().mouse, MouseTracking::button_event);
  EXPECT_EQ(t.modes().mouse_encoding, MouseEncoding::sgr);
  Terminal copy(3, 10);
  copy.feed(t.redraw());
  EXPECT_EQ(copy.modes(), t.modes());
  t.feed(CSI "?1002l" CSI "?1006l");
  EXPECT_EQ(t.modes().mouse, MouseTracking::none);
  EXPECT_EQ(t.modes().mouse_encoding, MouseEncoding::x10);
}

TEST(Modes, SynchronizedUpdateAndPasteQueries) {
  Terminal t(3, 10);
  EXPECT_FALSE(t.synchronized_update());
  t.feed(CSI "?2026h");
  EXPECT_TRUE(t.synchronized_update());
  t.feed("frame" CSI "?2026l");
  EXPECT_FALSE(t.synchronized_update());
  t.feed(CSI "?2004h");
  EXPECT_TRUE(t.bracketed_paste());
}

TEST(Modes, SoftResetRestoresDefaults) {
  Terminal t(3, 10);
  t.feed(CSI "?6h" CSI "4h" CSI "?25l" CSI "?7l" CSI "1m" CSI "!p" "x");
  EXPECT_FALSE(t.modes().origin);
  EXPECT_FALSE(t.modes().insert);
  EXPECT_TRUE(t.modes().cursor_visible);
  EXPECT_TRUE(t.modes().autowrap);
  EXPECT_EQ(t.cell(0, 0).pen.attrs, 0);
}

// ---------------------------------------------------------------------------------------------
// Title and notifications

TEST(Osc, TitleFromOsc0And2NotFrom1) {
  Terminal t(3, 10);
  t.feed("\x1b]0;first\x07");
  EXPECT_EQ(t.title(), "first");
  t.feed("\x1b]2;\xea\xb0\x80 second\x1b\\");
  EXPECT_EQ(t.title(), "\xea\xb0\x80 second");
  t.feed("\x1b]1;icon\x07");
  EXPECT_EQ(t.title(), "\xea\xb0\x80 second");
  EXPECT_TRUE(t.take_notifications().empty());
}

TEST(Osc, LongTitleCutAtCharacterBoundary) {
  Terminal t(3, 10);
  std::string hangul;
  for (int i = 0; i < 2000; ++i) hangul += "\xed\x95\x9c";  // 3 bytes each
  t.feed("\x1b]2;" + hangul + "\x07");
  EXPECT_LE(t.title().size(), 4096u);
  EXPECT_GT(t.title().size(), 4000u);
  EXPECT_EQ(t.title().size() % 3, 0u);
  EXPECT_EQ(t.title().substr(0, 3), "\xed\x95\x9c");
}

TEST(Osc, NotificationsQueuedNotShown) {
  Terminal t(3, 20);
  t.feed("a\x1b]9;build done\x07" "b\x1b]777;notify;Title;a;b\x1b\\\x1b]99;i=1;hi\x07" "c");
  t.feed("\x1b]9;4;1;50");
  t.feed("\x07");
  EXPECT_EQ(t.row_text(0), "abc");
  const std::vector<Notification> expected = {
      {9, "build done"}, {777, "notify;Title;a;b"}, {99, "i=1;hi"}, {9, "4;1;50"}};
  EXPECT_EQ(t.take_notifications(), expected);
  EXPECT_TRUE(t.take_notifications().empty());
}

TEST(Osc, NotificationQueueIsBounded) {
  Terminal t(3, 20);
  for (std::size_t i = 0; i < Terminal::kMaxNotifications + 10; ++i) {
    t.feed("\x1b]9;n" + std::to_string(i) + "\x07");
  }
  const auto got = t.take_notifications();
  ASSERT_EQ(got.size(), Terminal::kMaxNotifications);
  EXPECT_EQ(got.front().args, "n10");
}

// ---------------------------------------------------------------------------------------------
// Query replies

struct ReplyCase {
  const char* name;
  std::string input;
  std::string reply;
};

class ReplyCases : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyCases, Reply) {
  Terminal t(24, 80);
  EXPECT_EQ(t.feed(GetParam().input), GetParam().reply);
}

const ReplyCase kReplies[] = {
    {"cpr_home", CSI "6n", "\x1b[1;1R"},
    {"cpr_after_move", CSI "5;10Habc" CSI "6n", "\x1b[5;13R"},
    {"cpr_pending_wrap_reports_last_column", CSI "1;79Habc" CSI "6n", "\x1b[2;2R"},
    {"cpr_at_last_column", CSI "1;80Hx" CSI "6n", "\x1b[1;80R"},
    {"cpr_origin_relative", CSI "5;20r" CSI "?6h" CSI "2;3H" CSI "6n", "\x1b[2;3R"},
    {"cpr_alt_screen", CSI "3;3H" CSI "?1049h" CSI "7;8H" CSI "6n", "\x1b[7;8R"},
    {"cpr_three_times", CSI "6n" "x" CSI "6n" "y" CSI "6n", "\x1b[1;1R\x1b[1;2R\x1b[1;3R"},
    {"dsr_status", CSI "5n", "\x1b[0n"},
    {"primary_da", CSI "c", "\x1b[?62;22c"},
    {"primary_da_zero", CSI "0c", "\x1b[?62;22c"},
    {"secondary_da", CSI ">c", "\x1b[>1;10;0c"},
    {"secondary_da_zero", CSI ">0c", "\x1b[>1;10;0c"},
    {"unknown_queries_unanswered", CSI "?6n" CSI "=c" CSI "1c" CSI "14t", ""},
    {"text_gives_nothing", "hello", ""},
};

INSTANTIATE_TEST_SUITE_P(Replies, ReplyCases, ::testing::ValuesIn(kReplies),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Replies, QuerySplitAcrossChunksAnsweredOnce) {
  Terminal t(24, 80);
  EXPECT_EQ(t.feed("ab\x1b[6"), "");
  EXPECT_EQ(t.feed("n"), "\x1b[1;3R");
  EXPECT_EQ(t.feed("\x1b"), "");
  EXPECT_EQ(t.feed("[c"), "\x1b[?62;22c");
}

// ---------------------------------------------------------------------------------------------
// Resize

TEST(Resize, NarrowerCutsWiderPads) {
  Terminal t(3, 10);
  t.feed("abcdefghij\r\n\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97");
  t.resize(3, 5);
  EXPECT_EQ(visible_rows(t), (std::vector<std::string>{"abcde", "\xe4\xb8\xad\xe6\x96\x87"}));
  EXPECT_EQ(t.cursor().col, 4);
  t.resize(3, 12);
  EXPECT_EQ(t.row_text(0, RowText::padded), "abcde       ");
  t.feed(CSI "1;12Hz");
  EXPECT_EQ(t.row_text(0), "abcde      z");
}

TEST(Resize, WideCharacterCutInHalfIsRemoved) {
  Terminal t(2, 4);
  t.feed("a\xe4\xb8\xad");
  t.resize(2, 2);
  EXPECT_EQ(t.row_text(0), "a");
  EXPECT_EQ(t.cell(0, 1).width, 1);
}

TEST(Resize, ShorterKeepsCursorRowVisible) {
  Terminal t(5, 10);
  t.feed("1\r\n2\r\n3\r\n4");  // cursor on row 3, row 4 empty
  t.resize(3, 10);
  // The empty row below the cursor goes first, then the top row into the scrollback.
  EXPECT_EQ(visible_rows(t), (std::vector<std::string>{"2", "3", "4"}));
  EXPECT_EQ(t.cursor().row, 2);
  EXPECT_EQ(t.scrollback_size(), 1u);
  EXPECT_EQ(t.scrollback_line(0), "1");
}

TEST(Resize, ShorterWithCursorAtTopDropsBottomRows) {
  Terminal t(5, 10);
  t.feed(CSI "H" "top");
  t.resize(2, 10);
  EXPECT_EQ(visible_rows(t), (std::vector<std::string>{"top"}));
  EXPECT_EQ(t.scrollback_size(), 0u);
}

TEST(Resize, OneRowShorterAndBackRestoresScreen) {
  // The repaint nudge shrinks a pane by one row and restores it.
  Terminal t(4, 10);
  t.feed("1\r\n2\r\n3\r\n4");
  const std::string before = testing::snapshot(t);
  t.resize(3, 10);
  EXPECT_EQ(t.cursor().row, 2);
  t.resize(4, 10);
  EXPECT_EQ(testing::snapshot(t), before);
  EXPECT_EQ(t.scrollback_size(), 0u);
}

TEST(Resize, AlternateScreenAndMainBothResized) {
  Terminal t(4, 10);
  t.feed("1\r\n2\r\n3\r\n4" CSI "?1049h" CSI "4;1Halt");
  t.resize(2, 6);
  EXPECT_TRUE(t.alternate_screen());
  EXPECT_EQ(visible_rows(t), (std::vector<std::string>{"", "alt"}));
  t.feed(CSI "?1049l");
  EXPECT_EQ(visible_rows(t), (std::vector<std::string>{"3", "4"}));
  EXPECT_EQ(t.cursor().row, 1);
  EXPECT_EQ(t.cursor().col, 1);
}

TEST(Resize, ResetsScrollRegionAndClampsCursor) {
  Terminal t(10, 10);
  t.feed(CSI "2;5r" CSI "9;9H");
  t.resize(4, 4);
  EXPECT_EQ(t.cursor().row, 3);
  EXPECT_EQ(t.cursor().col, 3);
  t.feed(CSI "4;1H\nx");  // the whole screen scrolls again
  EXPECT_EQ(t.row_text(3), "x");
}

TEST(Resize, HugeSizesAreClamped) {
  Terminal t(65535, 65535);
  EXPECT_EQ(t.rows(), Terminal::kMaxRows);
  EXPECT_EQ(t.cols(), Terminal::kMaxCols);
  t.resize(3, 65535);
  EXPECT_EQ(t.rows(), 3);
  EXPECT_EQ(t.cols(), Terminal::kMaxCols);
}

TEST(Resize, ZeroSizeCountsAsOne) {
  Terminal t(0, 0);
  EXPECT_EQ(t.rows(), 1);
  EXPECT_EQ(t.cols(), 1);
  t.feed("abc");
  EXPECT_EQ(t.row_text(0), "c");
  t.feed("\xe4\xb8\xad");  // no room for a wide character anywhere
  t.resize(0, 0);
  EXPECT_EQ(t.row_text(0), "");
  EXPECT_EQ(t.cursor().col, 0);
}

}  // namespace
}  // namespace vuk::term
