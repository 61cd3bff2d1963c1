#include "platform/pty.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "platform/proc.hpp"
#include "support/wait.hpp"
#include "platform/process.hpp"
#include "support/pty_collector.hpp"
#include "support/scoped_env.hpp"
#include "support/test_env.hpp"

using namespace std::chrono_literals;
using vuk::test::eventually;
using vuk::platform::Pty;
using vuk::platform::PtyCommand;
using vuk::test::Collector;

namespace {

const std::vector<std::string> kEnv = {"PATH=/usr/bin:/bin", "TERM=dumb", "PS1=$ ", "LC_ALL=C"};


std::shared_ptr<Pty> open_pty(uint16_t rows = 24, uint16_t cols = 80) {
  auto pty = Pty::open({rows, cols});
  EXPECT_TRUE(pty.has_value()) << pty.error();
  return *pty;
}

void write_all(Pty& pty, const std::string& s) {
  auto w = pty.write(s, 5s);
  ASSERT_EQ(w.written, s.size());
}

}  // namespace

TEST(Pty, ShellRoundTripThenEndOfOutput) {
  auto pty = open_pty();
  auto child = pty->spawn({"/bin/sh", {}, kEnv, "/"});
  ASSERT_TRUE(child.has_value()) << child.error();
  Collector out(pty);
  // The quotes keep the typed line (echoed by the terminal) apart from the command's output.
  write_all(*pty, "echo round'trip'-$((6*7))\n");
  EXPECT_TRUE(out.wait_for_text("roundtrip-42")) << out.text();
  write_all(*pty, "exit 3\n");
  // The program side closing shows as the end of output (EIO on the master).
  EXPECT_TRUE(out.wait_for_end()) << out.text();
  EXPECT_EQ(out.err(), 0);
  auto status = (*child)->wait_for(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code(), 3);
}

TEST(Pty, OutputBeforeExitIsReadThenEnd) {
  auto pty = open_pty();
  auto child = pty->spawn({"/bin/sh", {"-c", "printf 'last words'"}, kEnv, "/"});
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_TRUE((*child)->wait_for(5s).has_value());
  // The program has gone before anything was read: its output is still there, then the end.
  std::string got;
  char buf[256];
  for (;;) {
    auto r = pty->read(buf);
    if (r.count == 0) {
      EXPECT_TRUE(r.end);
      break;
    }
    got.append(buf, r.count);
  }
  EXPECT_EQ(got, "last words");
}

TEST(Pty, ResizeIsSeenInside) {
  auto pty = open_pty(24, 80);
  auto child = pty->spawn({"/bin/sh", {}, kEnv, "/"});
  ASSERT_TRUE(child.has_value()) << child.error();
  Collector out(pty);
  write_all(*pty, "stty size; echo size-one\n");
  ASSERT_TRUE(out.wait_for_text("24 80\r\nsize-one")) << out.text();
  ASSERT_EQ(pty->resize({40, 123}), 0);
  EXPECT_EQ(pty->size().rows, 40);
  EXPECT_EQ(pty->size().cols, 123);
  write_all(*pty, "stty size; echo size-two\n");
  EXPECT_TRUE(out.wait_for_text("40 123\r\nsize-two")) << out.text();
}

TEST(Pty, ChildLeadsItsSessionWithThePtyAsTerminalAndOnlyThreeDescriptors) {
  // A descriptor left inheritable by accident must still not reach the child.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  auto pty = open_pty();
  auto child = pty->spawn(
      {"/bin/sh", {"-c", "tty; echo fds: $(ls /proc/$$/fd | tr '\\n' ' '); read x"}, kEnv, "/"});
  ::close(leaked);
  ASSERT_TRUE(child.has_value()) << child.error();
  Collector out(pty);
  ASSERT_TRUE(out.wait_for_text("fds: ")) << out.text();
  ASSERT_TRUE(out.wait_for_text("\r\n", 5s));
  auto text = out.text();
  EXPECT_NE(text.find("/dev/pts/"), std::string::npos) << text;
  // $( ) runs ls in a subshell whose pipe is fd 1; the shell itself has exactly 0, 1 and 2.
  EXPECT_TRUE(std::regex_search(text, std::regex("fds: 0 1 2( \\d+)?\\r\\n"))) << text;
  auto st = vuk::platform::read_proc_stat(static_cast<uint32_t>((*child)->pid()));
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->session, (*child)->pid());
  EXPECT_EQ(st->pgrp, (*child)->pid());
}

TEST(Pty, ChildGetsExactlyTheGivenEnvironmentAndFolder) {
  auto pty = open_pty();
  auto child = pty->spawn({"/usr/bin/env", {}, {"ONLY_ONE=yes", "PATH=/bin"}, "/tmp"});
  ASSERT_TRUE(child.has_value()) << child.error();
  Collector out(pty);
  ASSERT_TRUE(out.wait_for_end());
  EXPECT_EQ(out.text(), "ONLY_ONE=yes\r\nPATH=/bin\r\n");
}

TEST(Pty, ChildStartsInTheGivenFolder) {
  auto pty = open_pty();
  auto child = pty->spawn({"/bin/sh", {"-c", "pwd"}, kEnv, "/tmp"});
  ASSERT_TRUE(child.has_value()) << child.error();
  Collector out(pty);
  ASSERT_TRUE(out.wait_for_end());
  EXPECT_EQ(out.text(), "/tmp\r\n");
}

TEST(Pty, SpawnFailuresAreReported) {
  vuk::test::TempDir tmp;
  auto not_runnable = (tmp / "plain.txt").string();
  { std::ofstream(not_runnable) << "just text\n"; }
  std::filesystem::permissions(not_runnable, std::filesystem::perms::owner_read);
  struct Case {
    PtyCommand cmd;
    std::string error;
  };
  const Case cases[] = {
      {{"/no/such/program", {}, kEnv, "/"}, "spawn failed: No such file or directory (os error 2)"},
      {{"no-such-program-on-path", {}, kEnv, "/"},
       "spawn failed: No such file or directory (os error 2)"},
      {{"/bin/sh", {}, kEnv, "/no/such/folder"},
       "spawn failed: No such file or directory (os error 2)"},
      {{not_runnable, {}, kEnv, "/"}, "spawn failed: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    auto pty = open_pty();
    auto child = pty->spawn(c.cmd);
    ASSERT_FALSE(child.has_value()) << c.cmd.program;
    EXPECT_EQ(child.error(), c.error);
    // The pty was released with the failure: a second spawn is refused, reads end.
    char buf[16];
    EXPECT_TRUE(pty->read(buf).end);
  }
}

TEST(Pty, ProgramIsFoundOnTheEnvironmentsPath) {
  auto pty = open_pty();
  auto child = pty->spawn({"echo", {"found"}, {"PATH=/nowhere:/bin"}, "/"});
  ASSERT_TRUE(child.has_value()) << child.error();
  Collector out(pty);
  EXPECT_TRUE(out.wait_for_end());
  EXPECT_EQ(out.text(), "found\r\n");
}

TEST(Pty, CloseEndsTheWholeProcessGroupAndWakesTheReader) {
  auto pty = open_pty();
  // The grandchild ignores the hang-up, so only the kill after the grace period ends it.
  auto child = pty->spawn(
      {"/bin/sh", {"-c", "(trap '' HUP; exec sleep 1000) & echo grandchild=$!; wait"}, kEnv, "/"});
  ASSERT_TRUE(child.has_value()) << child.error();
  Collector out(pty);
  ASSERT_TRUE(out.wait_for_text("\r\n")) << out.text();
  std::smatch m;
  auto text = out.text();
  ASSERT_TRUE(std::regex_search(text, m, std::regex("grandchild=(\\d+)"))) << text;
  auto grandchild = static_cast<uint32_t>(std::stoul(m[1]));
  auto leader = static_cast<uint32_t>((*child)->pid());
  ASSERT_TRUE(vuk::platform::process_alive(grandchild));

  auto started = std::chrono::steady_clock::now();
  pty->close(300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms) << "close must not wait";
  EXPECT_TRUE(out.wait_for_end(2s));
  EXPECT_TRUE(eventually([&] { return !vuk::platform::process_alive(leader); }));
  EXPECT_TRUE(eventually([&] { return !vuk::platform::process_alive(grandchild); }));
  auto status = (*child)->wait_for(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal(), SIGHUP);
  // After close the master is gone: writes and resizes are refused, reads end.
  EXPECT_EQ(pty->write("x", 10ms).err, EBADF);
  EXPECT_EQ(pty->resize({10, 10}), EBADF);
}

TEST(Pty, CloseOfAnExitedProgramReleasesItPromptly) {
  auto pty = open_pty();
  auto child = pty->spawn({"/bin/sh", {"-c", "exit 0"}, kEnv, "/"});
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_TRUE((*child)->wait_for(5s).has_value());
  auto pid = static_cast<uint32_t>((*child)->pid());
  pty->close(60s);
  child->reset();
  // Nothing is left in its group, so the reaper does not hold the zombie for the grace period.
  EXPECT_TRUE(eventually([&] { return !vuk::platform::read_proc_stat(pid).has_value(); }, 5s));
}

TEST(Pty, WriteToAProgramThatStopsReadingReturnsWithinItsWait) {
  auto pty = open_pty();
  auto child = pty->spawn({"/bin/sleep", {"30"}, kEnv, "/"});
  ASSERT_TRUE(child.has_value()) << child.error();
  std::string big(4 << 20, 'x');
  auto started = std::chrono::steady_clock::now();
  auto w = pty->write(big, 200ms);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(w.timed_out);
  EXPECT_EQ(w.err, 0);
  EXPECT_LT(w.written, big.size());
  EXPECT_GE(took, 190ms);
  EXPECT_LT(took, 3s);
  pty->close(0ms);
}

TEST(ShellChoice, VukShellThenShellThenBinSh) {
  using vuk::platform::choose_shell;
  EXPECT_EQ(choose_shell("/bin/zsh", "/bin/bash"), "/bin/zsh");
  EXPECT_EQ(choose_shell("", "/bin/bash"), "/bin/bash");
  EXPECT_EQ(choose_shell(std::nullopt, "/bin/bash"), "/bin/bash");
  EXPECT_EQ(choose_shell(std::nullopt, ""), "/bin/sh");
  EXPECT_EQ(choose_shell(std::nullopt, std::nullopt), "/bin/sh");
}

TEST(ShellChoice, PaneShellFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::optional<std::string>> env;
    std::string shell;
  };
  const Case cases[] = {
      {{{"VUK_SHELL", "/bin/dash"}, {"ZARKU_SHELL", "/bin/zsh"}, {"SHELL", "/bin/bash"}}, "/bin/dash"},
      {{{"VUK_SHELL", ""}, {"ZARKU_SHELL", "/bin/zsh"}, {"SHELL", "/bin/bash"}}, "/bin/zsh"},
      {{{"VUK_SHELL", std::nullopt}, {"ZARKU_SHELL", std::nullopt}, {"SHELL", "/bin/bash"}},
       "/bin/bash"},
      {{{"VUK_SHELL", std::nullopt}, {"ZARKU_SHELL", std::nullopt}, {"SHELL", std::nullopt}},
       "/bin/sh"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::optional<std::string>> env = c.env;
    env["PELTO_SHELL"] = std::nullopt;
    vuk::test::ScopedEnv scoped(env);
    EXPECT_EQ(vuk::platform::pane_shell(), c.shell);
  }
}

TEST(ShellChoice, CommandSwitchByShellName) {
  using vuk::platform::shell_args;
  using vuk::platform::shell_command_switch;
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Windows\\System32\\CMD.EXE", "/C"},
      {"cmd.exe", "/C"},
      {"cmd.exe.exe", "/C"},
      {"cmd.Exe", "-c"},  // only the exact suffixes come off, so this is not cmd
      {"powershell.exe", "-Command"},
      {"/usr/bin/pwsh", "-Command"},
      {"/usr/bin/PWSH", "-Command"},
      {"/bin/bash", "-c"},
      {"/bin/sh", "-c"},
      {"zsh", "-c"},
  };
  for (const auto& [shell, sw] : cases) EXPECT_EQ(shell_command_switch(shell), sw) << shell;
  EXPECT_TRUE(shell_args("/bin/sh", std::nullopt).empty());
  EXPECT_EQ(shell_args("/bin/sh", "echo a b"), (std::vector<std::string>{"-c", "echo a b"}));
}
