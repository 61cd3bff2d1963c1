// The scripted fake agent, run in a real pty: its screens, echo, pastes, dialogs and script.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/pty.hpp"
#include "support/pty_collector.hpp"
#include "support/test_env.hpp"

using namespace std::chrono_literals;
using vuk::platform::Pty;
using vuk::test::Collector;

namespace {

const std::string kAgent = std::string(VUK_FIXTURES_BIN_DIR) + "/fake_agent";

// The screen lines of the last whole frame the agent drew.
std::vector<std::string> last_frame(const std::string& text) {
  auto start = text.rfind("\x1b[H\x1b[2J");
  if (start == std::string::npos) return {};
  start += 7;
  auto end = text.find("\x1b[?2026l", start);
  if (end == std::string::npos) return {};
  std::string body = text.substr(start, end - start);
  auto cursor = body.rfind("\x1b[");
  if (cursor != std::string::npos) body.erase(cursor);
  std::vector<std::string> lines;
  size_t pos = 0;
  for (;;) {
    auto nl = body.find("\r\n", pos);
    lines.push_back(body.substr(pos, nl == std::string::npos ? nl : nl - pos));
    if (nl == std::string::npos) break;
    pos = nl + 2;
  }
  return lines;
}

bool frame_has(const std::string& text, const std::string& line) {
  auto f = last_frame(text);
  return std::find(f.begin(), f.end(), line) != f.end();
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Running {
  std::shared_ptr<Pty> pty;
  std::shared_ptr<vuk::platform::ChildProcess> child;
  std::unique_ptr<Collector> out;
};

Running run_agent(const std::string& steps, const std::filesystem::path& record,
                  uint16_t cols = 40) {
  auto pty = Pty::open({12, cols});
  EXPECT_TRUE(pty.has_value());
  auto child = (*pty)->spawn({kAgent,
                              {"--steps", steps},
                              {"PATH=/usr/bin:/bin", "FAKE_AGENT_RECORD=" + record.string()},
                              "/"});
  EXPECT_TRUE(child.has_value()) << child.error();
  Running r{*pty, *child, nullptr};
  r.out = std::make_unique<Collector>(r.pty);
  return r;
}

void type(Running& r, const std::string& bytes) { ASSERT_EQ(r.pty->write(bytes, 5s).written, bytes.size()); }

bool shows(Running& r, const std::string& line) {
  return r.out->wait_until([&](const std::string& t) { return frame_has(t, line); });
}


std::string rule(size_t cols) {
  std::string s;
  for (size_t i = 0; i < cols; ++i) s += "\u2500";
  return s;
}

}  // namespace

TEST(FakeAgent, ReadyScreenEchoesTypingAndAnswersASubmission) {
  vuk::test::TempDir d;
  auto r = run_agent("", d / "record");
  ASSERT_TRUE(r.out->wait_until([](const std::string& t) { return !last_frame(t).empty(); }));
  auto frame = last_frame(r.out->text());
  ASSERT_GE(frame.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(frame.end() - 4, frame.end()),
            (std::vector<std::string>{rule(40), "\u276F ", rule(40), "  ? for shortcuts"}));
  EXPECT_NE(r.out->text().find("\x1b[?2004h"), std::string::npos);  // bracketed paste on
  EXPECT_NE(r.out->text().find("\x1b]0;\u2733 fake-agent\x07"), std::string::npos);

  type(r, "hello wörld");
  EXPECT_TRUE(shows(r, "\u276F hello wörld"));
  type(r, "\x7f\x7f\x7f\x7f");  // the last one takes the whole two-byte "ö"
  EXPECT_TRUE(shows(r, "\u276F hello w"));
  type(r, "ö");
  type(r, "\r");
  // Busy: the working line near the prompt, the working mark in the title.
  EXPECT_TRUE(r.out->wait_for_text("Working\u2026 (esc to interrupt)"));
  EXPECT_TRUE(r.out->wait_for_text("\x1b]0;\u25D0 fake-agent\x07"));
  EXPECT_TRUE(shows(r, "> hello wö"));
  EXPECT_TRUE(shows(r, "\u25CF ok: hello wö"));
  EXPECT_TRUE(shows(r, "\u276F "));
  EXPECT_EQ(read_file(d / "record"), "submit:hello wö\n");
}

TEST(FakeAgent, BracketedPasteShowsAPlaceholderAndSubmitsTheWholeText) {
  vuk::test::TempDir d;
  auto r = run_agent("reply-delay 0", d / "record");
  ASSERT_TRUE(shows(r, "\u276F "));
  type(r, "see: \x1b[200~line1\nline2\r\nline3\x1b[201~");
  EXPECT_TRUE(shows(r, "\u276F see: [Pasted text #1 +2 lines]"));
  type(r, "\x1b[200~short\x1b[201~");
  EXPECT_TRUE(shows(r, "\u276F see: [Pasted text #1 +2 lines]short"));
  type(r, "\r");
  EXPECT_TRUE(shows(r, "\u25CF ok: see: line1"));
  EXPECT_EQ(read_file(d / "record"), "submit:see: line1\\nline2\\r\\nline3short\n");
}

TEST(FakeAgent, TrustDialogChoices) {
  vuk::test::TempDir d;
  {
    auto r = run_agent("dialog trust; print trusted", d / "yes");
    ASSERT_TRUE(shows(r, " \u276F 1. Yes, I trust this folder"));
    auto frame = last_frame(r.out->text());
    EXPECT_NE(std::find(frame.begin(), frame.end(), "   2. No, exit"), frame.end());
    EXPECT_NE(std::find(frame.begin(), frame.end(), " Enter to confirm \u00B7 Esc to cancel"),
              frame.end());
    type(r, "\r");
    EXPECT_TRUE(shows(r, "trusted"));
    EXPECT_TRUE(shows(r, "\u276F "));
    EXPECT_EQ(read_file(d / "yes"), "choice:1\n");
  }
  {
    auto r = run_agent("dialog trust", d / "no");
    ASSERT_TRUE(shows(r, " \u276F 1. Yes, I trust this folder"));
    type(r, "\x1b[B");
    EXPECT_TRUE(shows(r, " \u276F 2. No, exit"));
    type(r, "\r");
    auto status = r.child->wait_for(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code(), 1);
    EXPECT_EQ(read_file(d / "no"), "choice:2\n");
  }
}

TEST(FakeAgent, ScriptedDialogBusyAndExit) {
  vuk::test::TempDir d;
  auto r = run_agent("dialog Pick a mode|Fast|Careful|Off; busy 200; print after; exit 5", d / "rec");
  ASSERT_TRUE(shows(r, " \u276F 1. Fast"));
  type(r, "3");
  EXPECT_TRUE(shows(r, " \u276F 3. Off"));
  type(r, "\r");
  EXPECT_TRUE(r.out->wait_for_text("Working\u2026"));
  auto status = r.child->wait_for(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code(), 5);
  EXPECT_TRUE(r.out->wait_for_end());
  EXPECT_TRUE(frame_has(r.out->text(), "after"));
  EXPECT_EQ(read_file(d / "rec"), "choice:3\n");
}

TEST(FakeAgent, ScreenStepShowsItsLinesUntilReturn) {
  vuk::test::TempDir d;
  auto r = run_agent("screen \u273B Welcome!|  /help for help|  cwd: /w; print past it", d / "rec");
  ASSERT_TRUE(shows(r, "  cwd: /w"));
  auto frame = last_frame(r.out->text());
  EXPECT_EQ(std::vector<std::string>(frame.end() - 3, frame.end()),
            (std::vector<std::string>{"\u273B Welcome!", "  /help for help", "  cwd: /w"}));
  type(r, "typed\r");
  EXPECT_TRUE(shows(r, "past it"));
  EXPECT_TRUE(shows(r, "\u276F "));  // typing on the screen went nowhere
  EXPECT_EQ(read_file(d / "rec"), "screen:enter\n");
}

TEST(FakeAgent, ScriptFileFromTheEnvironment) {
  vuk::test::TempDir d;
  {
    std::ofstream f(d / "script");
    f << "# a comment, then a blank line\n\n  marker >\ntitle My pane\nnotify Build|done;ok\n";
  }
  auto pty = Pty::open({12, 40});
  ASSERT_TRUE(pty.has_value());
  auto child = (*pty)->spawn(
      {kAgent, {}, {"PATH=/usr/bin:/bin", "FAKE_AGENT_SCRIPT=" + (d / "script").string()}, "/"});
  ASSERT_TRUE(child.has_value()) << child.error();
  Collector out(*pty);
  EXPECT_TRUE(out.wait_until([](const std::string& t) { return frame_has(t, "> "); }));
  EXPECT_TRUE(out.wait_for_text("\x1b]0;My pane\x07"));
  EXPECT_TRUE(out.wait_for_text("\x1b]777;notify;Build;done;ok\x07"));
  ASSERT_EQ((*pty)->write("\x03", 5s).written, 1u);  // Ctrl+C on an empty prompt ends it
  auto status = (*child)->wait_for(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code(), 0);
}

TEST(FakeAgent, EscInterruptsABusyTurn) {
  vuk::test::TempDir d;
  auto r = run_agent("reply-delay 60000", d / "rec");
  ASSERT_TRUE(shows(r, "\u276F "));
  type(r, "long job\r");
  ASSERT_TRUE(r.out->wait_for_text("Working\u2026"));
  type(r, "\x1b");
  EXPECT_TRUE(shows(r, "  \u23BF  Interrupted by user"));
  EXPECT_TRUE(shows(r, "\u276F "));
}
