#include "pane_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vukd::LineRange;
using vukd::MonoTime;
using vukd::PaneLines;
using Lines = std::vector<std::string>;

MonoTime t0 = MonoTime{} + 1000s;

Lines feed(PaneLines& p, std::initializer_list<std::string> chunks, MonoTime at = t0) {
  Lines all;
  for (const auto& c : chunks) {
    auto r = p.process(c, at);
    all.insert(all.end(), r.lines.begin(), r.lines.end());
  }
  return all;
}

TEST(PaneLines, ChunkBoundariesAndCarriageReturns) {
  struct Case {
    std::initializer_list<std::string> chunks;
    Lines lines;
  } cases[] = {
      {{"a\x1b[3", "1mred\x1b[0m\n"}, {"ared"}},                 // CSI split: no "[31m" text
      {{"x\x1b]0;tit", "le\x07y\n"}, {"xy"}},                    // OSC held until BEL
      {{"x\x1b]0;t\x1b", "\\y\n"}, {"xy"}},                      // OSC held until ST
      {{"\xed\x95", "\x9c\n"}, {"\xed\x95\x9c"}},                // 한 split mid-character
      {{"abc\r\n"}, {"abc"}},
      {{"abc\rxy\n"}, {"xy"}},
      {{"abc\r", "\nnext\n"}, {"abc", "next"}},
      {{"bad\xff\n"}, {"bad\xef\xbf\xbd"}},                      // invalid byte replaced
      {{"one\ntwo\nthr", "ee\n"}, {"one", "two", "three"}},
  };
  for (const auto& c : cases) {
    PaneLines p;
    EXPECT_EQ(feed(p, c.chunks), c.lines);
  }
}

TEST(PaneLines, FarAwayEscapeHoldsNothingBack) {
  std::string chunk = "\x1b[" + std::string(130, '1');  // never finished, 132 bytes from its ESC
  PaneLines p;
  feed(p, {"x" + chunk});
  auto r = p.process("\n", t0);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0].substr(0, 1), "x");
}

TEST(PaneLines, LongLineIsCutAtTheByteLimit) {
  PaneLines p;
  auto lines = feed(p, {std::string(20'000, 'a') + "\n"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), PaneLines::kMaxLineBytes);
  // A multi-byte character that starts below the limit is kept whole.
  PaneLines q;
  auto l2 = feed(q, {std::string(8191, 'a') + "한한\n"});
  EXPECT_EQ(l2[0].size(), 8191u + 3u);
}

TEST(PaneLines, RingEvictsButCountGrows) {
  PaneLines p;
  std::string many;
  for (int i = 0; i <= 10'000; ++i) many += "line" + std::to_string(i) + "\n";
  feed(p, {many});
  EXPECT_EQ(p.line_count(), 10'001u);
  auto s = p.from_line(0, 5);
  EXPECT_EQ(s.first, 1u);
  EXPECT_EQ(s.start, 1u);
  EXPECT_EQ(s.lines.front(), "line1");
  auto t = p.tail(2);
  EXPECT_EQ(t.lines, (Lines{"line9999", "line10000"}));
  EXPECT_EQ(t.start, 9'999u);
  auto end = p.from_line(10'001, 10);
  EXPECT_TRUE(end.lines.empty());
  EXPECT_EQ(end.start, 10'001u);
}

TEST(PaneLines, RepaintWindowMasksLines) {
  PaneLines p;
  feed(p, {"before\n"});
  p.open_repaint_window(t0 + 60s);
  EXPECT_TRUE(p.process("r1\nr2\n", t0 + 1s).repaint);
  p.process("r3\n", t0 + 1500ms);
  EXPECT_EQ(p.masked_ranges(), (std::vector<LineRange>{{1, 4}}));  // one range, extended
  p.mark_repaint_nudged(t0 + 2s);
  // Gaps under one second keep the window open past three seconds from the nudge.
  p.process("r4\n", t0 + 2500ms);
  p.process("r5\n", t0 + 3400ms);
  p.process("r6\n", t0 + 4300ms);
  p.process("r7\n", t0 + 5200ms);
  EXPECT_EQ(p.masked_ranges(), (std::vector<LineRange>{{1, 8}}));
  EXPECT_TRUE(p.repaint_due(t0 + 5500ms));
  // A chunk 3 s after the nudge and 1 s after the last output closes the window.
  auto r = p.process("after\n", t0 + 6300ms);
  EXPECT_FALSE(r.repaint);
  EXPECT_FALSE(p.repaint_due(t0 + 6300ms));
  EXPECT_EQ(p.masked_ranges(), (std::vector<LineRange>{{1, 8}}));
  EXPECT_TRUE(vukd::line_masked(p.masked_ranges(), 7));
  EXPECT_FALSE(vukd::line_masked(p.masked_ranges(), 8));
}

TEST(PaneLines, DeadlineClosesTheWindow) {
  PaneLines p;
  p.open_repaint_window(t0 + 10s);
  EXPECT_TRUE(p.process("a\n", t0).repaint);
  EXPECT_FALSE(p.process("b\n", t0 + 10s).repaint);
  EXPECT_FALSE(p.repaint_due(t0 + 1s));  // cleared, not just past
}

TEST(PaneLines, TranscriptSkipsShortAndRepeatedLines) {
  PaneLines p;
  auto lines = feed(p, {"ok\n  hello  \nhello\nworld\n"});
  EXPECT_EQ(lines, (Lines{"ok", "  hello  ", "hello", "world"}));
  EXPECT_EQ(p.transcript_lines(lines, t0), (Lines{"hello", "world"}));
  p.open_repaint_window(t0 + 60s);
  EXPECT_TRUE(p.transcript_lines({"during repaint"}, t0 + 1s).empty());
}

}  // namespace
