// A user working a shell pane with the real `vuk` against the real `vukd`: open it, type into
// it, read and wait on its output, resize it, rename it and close it.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/daemon_harness.hpp"
#include "support/test_env.hpp"
#include "support/wait.hpp"

namespace {

using vuk::test::DaemonHarness;
using vuk::test::RunResult;

DaemonHarness::Options shell_daemon() {
  DaemonHarness::Options o;
  o.env["VUK_SHELL"] = "/bin/sh";
  return o;
}

// The tool on the daemon's own folders and pipe; it never starts a daemon of its own.
struct Tool {
  DaemonHarness& daemon;

  RunResult operator()(std::vector<std::string> args, double timeout = 30) const {
    std::vector<std::string> argv{VUK_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    vuk::test::RunOptions o;
    o.env = daemon.environment();
    o.env["VUK_NO_AUTOSTART"] = "1";
    for (const char* unset : {"ZARKU_NO_AUTOSTART", "PELTO_NO_AUTOSTART", "VUK_RPC_TIMEOUT_SECS", "VUK_SURFACE_ID",
                              "VUK_SENDER_LABEL", "VUK_SHELL"})
      o.env[unset] = std::nullopt;
    o.timeout_seconds = timeout;
    return vuk::test::run_program(argv, o);
  }
};

std::string shown(const RunResult& r) { return "status " + std::to_string(r.status) + "\nout: " + r.out + "\nerr: " + r.err; }

// Types one command line into the pane and presses Return, as a user of the tool does.
void type_line(const Tool& vuk, const std::string& ref, const std::string& line) {
  auto sent = vuk({"send", "--surface", ref, line});
  ASSERT_EQ(sent.status, 0) << shown(sent);
  EXPECT_EQ(sent.out, "OK\n");
  auto key = vuk({"send-key", "--surface", ref, "Return"});
  ASSERT_EQ(key.status, 0) << shown(key);
  EXPECT_EQ(key.out, "OK\n");
}

// The line cursor after everything the pane has written so far.
std::string cursor_now(const Tool& vuk, const std::string& ref) {
  auto r = vuk({"read-screen", "--surface", ref, "--since", "0"});
  std::smatch m;
  static const std::regex next(R"(\[next_cursor=(\d+) latest=)");
  EXPECT_TRUE(std::regex_search(r.err, m, next)) << shown(r);
  return m.size() > 1 ? m[1].str() : "0";
}

// Opens a pane of 24 rows and 80 columns, with `cmd` when given; its reference and bare id.
std::pair<std::string, std::string> open_pane(const Tool& vuk, std::vector<std::string> extra) {
  std::vector<std::string> args{"new-surface", "--title", "e2e-shell", "--rows", "24", "--cols", "80"};
  args.insert(args.end(), extra.begin(), extra.end());
  auto created = vuk(args);
  EXPECT_EQ(created.status, 0) << shown(created);
  std::smatch m;
  if (!std::regex_match(created.out, m, std::regex("(surface:(\\d+))\n"))) {
    ADD_FAILURE() << created.out;
    return {};
  }
  return {m[1].str(), m[2].str()};
}

void close_pane(const Tool& vuk, const std::string& ref) {
  auto closed = vuk({"close-surface", ref});
  ASSERT_EQ(closed.status, 0) << shown(closed);
  EXPECT_EQ(closed.out, "closed " + ref + " (descendants killed)\n");
  EXPECT_TRUE(vuk::test::eventually([&] { return vuk({"list"}).out.find(ref + "\t") == std::string::npos; }))
      << vuk({"list"}).out;
}

TEST(VukPanes, CommandPaneListReadWatchResizeRenameClose) {
  DaemonHarness daemon(shell_daemon());
  Tool vuk{daemon};
  // The pane's program prints a marker and its size, and its size again on every change.
  auto [ref, id] = open_pane(vuk, {"--cmd", "trap 'stty size' WINCH; echo mark-$((6*7)); stty size; "
                                            "while :; do sleep 0.1; done"});
  ASSERT_FALSE(ref.empty());

  auto list = vuk({"list"});
  ASSERT_EQ(list.status, 0) << shown(list);
  EXPECT_TRUE(std::regex_search(list.out, std::regex("(^|\n)" + ref + "\trole=-\tpid=[1-9][0-9]*\texited=false\te2e-shell\t[^\t\n]*\n")))
      << list.out;

  // watch finds the marker from the start of the scrollback (the command line holds no match).
  auto watched = vuk({"watch", "--surface", id, "--until", "^mark-42$", "--since", "0", "--timeout", "20"});
  ASSERT_EQ(watched.status, 0) << shown(watched);
  EXPECT_EQ(watched.out, "mark-42\n");
  EXPECT_TRUE(std::regex_match(watched.err, std::regex("\\[matched line \\d+ — next_cursor=\\d+\\]\n"))) << watched.err;
  auto first_size = vuk({"watch", "--surface", ref, "--until", "^24 80$", "--since", "0", "--timeout", "20"});
  EXPECT_EQ(first_size.status, 0) << shown(first_size);

  auto screen = vuk({"read-screen", "--surface", ref});
  ASSERT_EQ(screen.status, 0) << shown(screen);
  EXPECT_NE(screen.out.find("mark-42"), std::string::npos) << screen.out;
  auto tail = vuk({"read-screen", "--surface", ref, "--lines", "200"});
  ASSERT_EQ(tail.status, 0) << shown(tail);
  EXPECT_NE(tail.out.find("mark-42\n24 80"), std::string::npos) << tail.out;

  // Nothing new after the cursor: nothing on standard output, the cursor line on standard error.
  auto cursor = cursor_now(vuk, ref);
  auto nothing_new = vuk({"read-screen", "--surface", ref, "--since", cursor});
  ASSERT_EQ(nothing_new.status, 0) << shown(nothing_new);
  EXPECT_EQ(nothing_new.out, "");
  EXPECT_EQ(nothing_new.err.rfind("[next_cursor=" + cursor + " latest=", 0), 0u) << nothing_new.err;

  // A wait that runs out: exit 3, nothing on standard output.
  auto missed = vuk({"watch", "--surface", ref, "--until", "never-printed", "--timeout", "1"});
  EXPECT_EQ(missed.status, 3) << shown(missed);
  EXPECT_EQ(missed.out, "");
  EXPECT_EQ(missed.err.rfind("[no match: ", 0), 0u) << missed.err;

  // The program in the pane sees the new size.
  auto resized = vuk({"resize", "--surface", ref, "--rows", "30", "--cols", "100"});
  ASSERT_EQ(resized.status, 0) << shown(resized);
  EXPECT_EQ(resized.out, "OK\n");
  auto grown = vuk({"watch", "--surface", ref, "--until", "^30 100$", "--since", cursor, "--timeout", "20"});
  EXPECT_EQ(grown.status, 0) << shown(grown);
  EXPECT_EQ(grown.out, "30 100\n");

  auto renamed = vuk({"set-title", "--surface", ref, "renamed\ttab"});
  ASSERT_EQ(renamed.status, 0) << shown(renamed);
  EXPECT_EQ(renamed.out, ref + " title=renamedtab\n");
  EXPECT_NE(vuk({"list"}).out.find("\trenamedtab\t"), std::string::npos);

  // Closing prints the reference as typed; the pane then leaves the list.
  close_pane(vuk, ref);
}

TEST(VukPanes, TypingIntoAShellPane) {
  DaemonHarness daemon(shell_daemon());
  Tool vuk{daemon};
  auto [ref, id] = open_pane(vuk, {});
  ASSERT_FALSE(ref.empty());
  auto probe = vuk({"send", "--surface", ref, "true"});
  if (probe.err.find("unknown method: surface.send_text") != std::string::npos)
    GTEST_SKIP() << "this daemon has no surface.send_text yet";
  ASSERT_EQ(probe.status, 0) << shown(probe);
  auto cleared = vuk({"send-key", "--surface", ref, "C-u"});
  ASSERT_EQ(cleared.status, 0) << shown(cleared);

  type_line(vuk, ref, "echo typed-$((6*7))");
  auto typed = vuk({"watch", "--surface", id, "--until", "^typed-42$", "--since", "0", "--timeout", "20"});
  EXPECT_EQ(typed.status, 0) << shown(typed);
  EXPECT_NE(vuk({"read-screen", "--surface", ref}).out.find("echo typed-$((6*7))"), std::string::npos);

  // A key by name: Ctrl-C ends a running command and the shell takes the next line.
  type_line(vuk, ref, "sleep 60; echo slept-$((1+1))");
  auto key = vuk({"send-key", "--surface", ref, "C-c"});
  ASSERT_EQ(key.status, 0) << shown(key);
  auto cursor = cursor_now(vuk, ref);
  type_line(vuk, ref, "echo after-$((2+3))");
  auto after = vuk({"watch", "--surface", ref, "--until", "^after-5$", "--since", cursor, "--timeout", "20"});
  EXPECT_EQ(after.status, 0) << shown(after);
  EXPECT_EQ(vuk({"read-screen", "--surface", ref, "--lines", "200"}).out.find("slept-2"), std::string::npos);

  // The shell sees the size given at creation, then the new one.
  cursor = cursor_now(vuk, ref);
  type_line(vuk, ref, "stty size");
  auto before = vuk({"watch", "--surface", ref, "--until", "^24 80$", "--since", cursor, "--timeout", "20"});
  EXPECT_EQ(before.status, 0) << shown(before);
  ASSERT_EQ(vuk({"resize", "--surface", ref, "--rows", "30", "--cols", "100"}).status, 0);
  cursor = cursor_now(vuk, ref);
  type_line(vuk, ref, "stty size");
  auto grown = vuk({"watch", "--surface", ref, "--until", "^30 100$", "--since", cursor, "--timeout", "20"});
  EXPECT_EQ(grown.status, 0) << shown(grown);

  close_pane(vuk, ref);
}

TEST(VukPanes, RefusalsEndWithTheirExitCodes) {
  DaemonHarness daemon(shell_daemon());
  Tool vuk{daemon};
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_prefix;
  };
  const std::vector<Case> cases = {
      {{"close-surface", "nope"}, 1, "error: invalid surface ref: nope\n"},
      {{"close-surface", "surface:999"}, 1, "error: "},
      {{"resize", "--surface", "999", "--rows", "10", "--cols", "10"}, 1, "error: "},
      {{"read-screen", "--surface", "999"}, 1, "error: "},
      {{"set-title", "--surface", "999", std::string(121, 'x')}, 1,
       "error: title too long: 121 characters after dropping control characters (max 120)\n"},
      {{"resize", "--surface", "1", "--rows", "70000", "--cols", "1"}, 2,
       "error: invalid value '70000' for '--rows <ROWS>'"},
      {{"new-surface", "--cols", "-1"}, 2, "error: unexpected argument '-1' found"},
  };
  for (const auto& c : cases) {
    auto r = vuk(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << shown(r);
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err.rfind(c.err_prefix, 0), 0u) << c.args[0] << "\n" << r.err;
  }
  // Nothing above created a pane.
  auto list = vuk({"list"});
  EXPECT_EQ(list.status, 0) << shown(list);
  EXPECT_EQ(list.out, "");
}

}  // namespace
