#include "term/parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/terminal.hpp"

namespace vuk::term {
namespace {

// Writes every action as a short text so that cases can compare whole action lists.
class Recorder final : public ParserHandler {
 public:
  std::vector<std::string> log;

  void print(char32_t cp) override {
    if (!log.empty() && log.back().starts_with("print:")) {
      log.back() += to_hex(cp);
    } else {
      log.push_back("print:" + to_hex(cp));
    }
  }
  void execute(char32_t c) override { log.push_back("exec:" + to_hex(c)); }
  void esc_dispatch(std::string_view im, char final) override {
    log.push_back("esc:" + std::string(im) + final);
  }
  void csi_dispatch(char prefix, const CsiParams& p, std::string_view im, char final) override {
    std::string s = "csi:";
    if (prefix) s += prefix;
    for (std::size_t i = 0; i < p.count; ++i) {
      if (i) s += p.sub[i] ? ":" : ";";
      if (p.present[i]) s += std::to_string(p.value[i]);
    }
    s += "|" + std::string(im) + final;
    log.push_back(s);
  }
  void osc_dispatch(std::string_view data, bool bell) override {
    log.push_back("osc:" + std::string(data) + (bell ? "|bel" : "|st"));
  }
  void dcs_hook(char prefix, const CsiParams& p, std::string_view im, char final) override {
    std::string s = "hook:";
    if (prefix) s += prefix;
    for (std::size_t i = 0; i < p.count; ++i) {
      if (i) s += ";";
      if (p.present[i]) s += std::to_string(p.value[i]);
    }
    log.push_back(s + "|" + std::string(im) + final);
  }
  void dcs_put(char32_t c) override {
    if (!log.empty() && log.back().starts_with("put:")) {
      log.back().push_back(static_cast<char>(c));
    } else {
      log.push_back(std::string("put:") + static_cast<char>(c));
    }
  }
  void dcs_unhook() override { log.push_back("unhook"); }

 private:
  static std::string to_hex(char32_t c) {
    if (c >= 0x20 && c < 0x7F && c != ' ') return std::string(1, static_cast<char>(c));
    char buf[16];
    std::snprintf(buf, sizeof buf, "<%X>", static_cast<unsigned>(c));
    return buf;
  }
};

std::vector<std::string> parse(std::string_view bytes) {
  Recorder r;
  Parser p(r);
  p.feed(bytes);
  return r.log;
}

struct Case {
  const char* name;
  std::string input;
  std::vector<std::string> expected;
};

class ParserCases : public ::testing::TestWithParam<Case> {};

TEST_P(ParserCases, ActionsMatch) {
  const Case& c = GetParam();
  EXPECT_EQ(parse(c.input), c.expected);
}

TEST_P(ParserCases, EverySplitGivesTheSameActions) {
  const Case& c = GetParam();
  for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
    Recorder r;
    Parser p(r);
    p.feed(std::string_view(c.input).substr(0, cut));
    p.feed(std::string_view(c.input).substr(cut));
    EXPECT_EQ(r.log, c.expected) << "split at " << cut;
  }
  // And one byte at a time.
  Recorder r;
  Parser p(r);
  for (char ch : c.input) p.feed(std::string_view(&ch, 1));
  EXPECT_EQ(r.log, c.expected) << "byte by byte";
}

const Case kCases[] = {
    {"plain", "ab", {"print:ab"}},
    {"c0_controls", "a\r\n\tb\x07", {"print:a", "exec:<D>", "exec:<A>", "exec:<9>", "print:b", "exec:<7>"}},
    {"del_ignored", "a\x7f" "b", {"print:ab"}},
    {"esc_simple", "\x1b" "7\x1b" "8", {"esc:7", "esc:8"}},
    {"esc_intermediate", "\x1b(0\x1b#8", {"esc:(0", "esc:#8"}},
    {"csi_no_params", "\x1b[m", {"csi:|m"}},
    {"csi_params", "\x1b[1;22;333H", {"csi:1;22;333|H"}},
    {"csi_empty_params", "\x1b[;5H", {"csi:;5|H"}},
    {"csi_private", "\x1b[?1049h\x1b[>c", {"csi:?1049|h", "csi:>|c"}},
    {"csi_intermediate", "\x1b[!p\x1b[2 q", {"csi:|!p", "csi:2| q"}},
    {"csi_subparams", "\x1b[38:2::10:20:30m", {"csi:38:2::10:20:30|m"}},
    {"csi_param_clamped", "\x1b[99999999A", {"csi:65535|A"}},
    {"csi_private_marker_late_is_ignored", "\x1b[1?hX", {"print:X"}},
    {"csi_param_after_intermediate_ignored", "\x1b[ 1qX", {"print:X"}},
    {"c0_inside_csi_executes", "\x1b[1\n2H", {"exec:<A>", "csi:12|H"}},
    {"can_aborts_csi", "\x1b[12\x18" "A", {"exec:<18>", "print:A"}},
    {"esc_restarts_csi", "\x1b[12\x1b[3m", {"csi:3|m"}},
    {"c1_csi_as_utf8", "\xc2\x9b" "5m", {"csi:5|m"}},
    {"osc_bel", "\x1b]0;title\x07", {"osc:0;title|bel"}},
    {"osc_st", "\x1b]2;t\xc3\xa9\x1b\\x", {"osc:2;t\xc3\xa9|st", "esc:\\", "print:x"}},
    {"osc_c0_ignored", "\x1b]9;a\nb\x07", {"osc:9;ab|bel"}},
    {"osc_can_aborts", "\x1b]9;abc\x18z", {"exec:<18>", "print:z"}},
    {"dcs_passthrough", "\x1bP1$qm\x1b\\", {"hook:1|$q", "put:m", "unhook", "esc:\\"}},
    {"dcs_private", "\x1bP>|x\x1b\\", {"hook:>||", "put:x", "unhook", "esc:\\"}},
    {"apc_ignored", "\x1b_Gabc\x1b\\z", {"esc:\\", "print:z"}},
    {"pm_sos_ignored", "\x1b^pm\x1b\\\x1bXsos\x1b\\", {"esc:\\", "esc:\\"}},
    {"utf8_two_three_four", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", {"print:<E9><4E2D><1F600>"}},
    {"utf8_invalid_lead", "a\xff" "b", {"print:a<FFFD>b"}},
    {"utf8_truncated", "\xe4\xb8" "a", {"print:<FFFD>a"}},
    {"utf8_overlong", "\xc0\xaf", {"print:<FFFD><FFFD>"}},
    {"utf8_surrogate", "\xed\xa0\x80", {"print:<FFFD><FFFD><FFFD>"}},
    {"utf8_above_max", "\xf4\x90\x80\x80", {"print:<FFFD><FFFD><FFFD><FFFD>"}},
    {"utf8_broken_by_esc", "\xe4\x1b[m", {"print:<FFFD>", "csi:|m"}},
    {"c1_control_executes", "\xc2\x85", {"exec:<85>"}},
};

INSTANTIATE_TEST_SUITE_P(Parser, ParserCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Parser, TooManyParamsKeepsTheFirst32) {
  std::string seq = "\x1b[";
  for (int i = 1; i <= 40; ++i) seq += std::to_string(i) + ";";
  seq += "m";
  Recorder r;
  Parser p(r);
  p.feed(seq);
  ASSERT_EQ(r.log.size(), 1u);
  EXPECT_TRUE(r.log[0].starts_with("csi:1;2;3;"));
  EXPECT_TRUE(r.log[0].ends_with(";31;32|m")) << r.log[0];
}

TEST(Parser, LongOscIsCutNotGrown) {
  std::string seq = "\x1b]2;" + std::string(Parser::kMaxOsc * 2, 'x') + "\x07";
  Recorder r;
  Parser p(r);
  p.feed(seq);
  ASSERT_EQ(r.log.size(), 1u);
  EXPECT_LE(r.log[0].size(), Parser::kMaxOsc + 16);
}

TEST(StripEscapes, KeepsTextAndLineControls) {
  EXPECT_EQ(strip_escapes("\x1b[1;31mred\x1b[0m\tx\r\n"), "red\tx\r\n");
  EXPECT_EQ(strip_escapes("a\x1b]0;title\x07" "b\x1bP1$r0m\x1b\\c"), "abc");
  EXPECT_EQ(strip_escapes("bell\x07 back\x08"), "bell back");
  EXPECT_EQ(strip_escapes("\xe4\xb8\xad\xff"), "\xe4\xb8\xad\xef\xbf\xbd");
  EXPECT_EQ(strip_escapes("\x1b(0qqq\x1b(B"), "qqq");  // text, not what a charset would draw
  EXPECT_EQ(strip_escapes("\x1b[3"), "");
}

}  // namespace
}  // namespace vuk::term
