#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/proc.hpp"
#include "support/wait.hpp"

using namespace std::chrono_literals;
using vuk::test::eventually;
namespace p = vuk::platform;

namespace {

p::SpawnedChild start(std::vector<std::string> argv, p::Stdio out = p::Stdio::null,
                      p::ProcessGroupMode group = p::ProcessGroupMode::inherit) {
  p::Command c;
  c.program = argv[0];
  c.args.assign(argv.begin() + 1, argv.end());
  c.stdin_mode = p::Stdio::null;
  c.stdout_mode = out;
  c.group = group;
  auto s = p::spawn(c);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
  return std::move(*s);
}

std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

}  // namespace

TEST(ProcStat, ParsesNamesWithBlanksAndParentheses) {
  auto st = p::parse_proc_stat(
      "4242 (a) (b c)) S 17 4242 4242 34816 4242 4194560 110 0 0 0 0 0 0 0 20 0 1 0 987654 "
      "1000 100 18446744073709551615\n");
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->pid, 4242u);
  EXPECT_EQ(st->state, 'S');
  EXPECT_EQ(st->ppid, 17u);
  EXPECT_EQ(st->pgrp, 4242);
  EXPECT_EQ(st->session, 4242);
  EXPECT_EQ(st->start_ticks, 987654u);
  EXPECT_FALSE(p::parse_proc_stat("4242 (x) S 1 2").has_value());
  EXPECT_FALSE(p::parse_proc_stat("garbage").has_value());
}

TEST(ProcStat, OwnProcessIsReadFromProc) {
  auto self = static_cast<uint32_t>(::getpid());
  auto st = p::read_proc_stat(self);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->ppid, static_cast<uint32_t>(::getppid()));
  auto exe = p::read_proc_exe(self);
  ASSERT_TRUE(exe.has_value());
  EXPECT_NE(exe->find("vuk_unit_tests"), std::string::npos);
  auto args = p::read_proc_cmdline(self);
  ASSERT_TRUE(args.has_value());
  ASSERT_FALSE(args->empty());
  EXPECT_NE((*args)[0].find("vuk_unit_tests"), std::string::npos);
  auto t = p::epoch_time_of_ticks(st->start_ticks);
  ASSERT_TRUE(t.has_value());
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  EXPECT_LE(t->secs, static_cast<uint64_t>(now));
  EXPECT_GT(t->secs + 3600, static_cast<uint64_t>(now));
  EXPECT_LT(t->micros, 1'000'000u);
  EXPECT_EQ(p::split_cmdline(std::string("a\0b c\0\0", 7)),
            (std::vector<std::string>{"a", "b c", ""}));
}

TEST(Process, ZombieCountsAsEnded) {
  auto child = start({"/bin/sh", "-c", "exit 7"});
  auto pid = static_cast<uint32_t>(child.process->pid());
  // Not reaped yet: the process table still holds it, as a zombie.
  ASSERT_TRUE(eventually([&] {
    auto st = p::read_proc_stat(pid);
    return st && st->state == 'Z';
  }));
  EXPECT_FALSE(p::process_alive(pid));
  EXPECT_FALSE(p::process_start_ticks(pid).has_value());
  auto status = child.process->try_wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code(), 7);
  EXPECT_EQ(child.process->try_wait()->code(), 7);  // the status is kept
  EXPECT_FALSE(child.process->signal(SIGTERM));     // reaped: never signal the id again
}

TEST(Process, ReusedIdGuardNeverSignalsAnotherProcess) {
  auto child = start({"/bin/sleep", "30"});
  auto pid = static_cast<uint32_t>(child.process->pid());
  auto start_ticks = child.process->start_ticks();
  ASSERT_NE(start_ticks, 0u);
  EXPECT_EQ(p::process_start_ticks(pid), start_ticks);
  EXPECT_TRUE(p::process_alive(pid, start_ticks));
  // The same id with another start time is another process: it counts as ended and is spared.
  EXPECT_FALSE(p::process_alive(pid, start_ticks + 1));
  EXPECT_FALSE(p::signal_process_checked(pid, start_ticks + 1, SIGKILL));
  EXPECT_EQ(p::kill_process_tree(pid, start_ticks + 1), 0u);
  EXPECT_FALSE(p::kill_process_group_checked(pid, start_ticks + 1, SIGKILL));
  EXPECT_FALSE(child.process->wait_for(100ms).has_value());
  EXPECT_TRUE(p::process_alive(pid, start_ticks));
  EXPECT_TRUE(p::signal_process_checked(pid, start_ticks, SIGKILL));
  auto status = child.process->wait_for(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal(), SIGKILL);
  EXPECT_FALSE(p::process_alive(0));
}

TEST(Process, TreeKillReachesGrandchildren) {
  auto child = start({"/bin/sh", "-c", "sleep 1000 & sh -c 'sleep 1000 & wait' & echo ready; wait"},
                     p::Stdio::pipe);
  ASSERT_EQ(read_line(child.stdout_fd), "ready");
  auto root = static_cast<uint32_t>(child.process->pid());
  std::vector<uint32_t> below;
  ASSERT_TRUE(eventually([&] {
    below = p::live_descendants(root);
    return below.size() == 3;  // sleep, sh, and the inner sleep
  }));
  EXPECT_EQ(p::proc_descendants(p::proc_snapshot(), root).size(), 3u);
  EXPECT_EQ(p::kill_process_tree(root, child.process->start_ticks()), 4u);
  for (auto d : below) EXPECT_TRUE(eventually([&] { return !p::process_alive(d); })) << d;
  ASSERT_TRUE(child.process->wait_for(5s).has_value());
  EXPECT_EQ(child.process->try_wait()->signal(), SIGKILL);
  EXPECT_TRUE(p::live_descendants(root).empty());
  ::close(child.stdout_fd);
}

TEST(Process, GroupKillReachesOrphanedMembers) {
  // The middle shell exits at once, so its sleep is re-parented away from the tree.
  auto child = start({"/bin/sh", "-c", "sh -c 'sleep 1000 & echo $!'; sleep 1000"},
                     p::Stdio::pipe, p::ProcessGroupMode::new_group);
  auto orphan = static_cast<uint32_t>(std::stoul(read_line(child.stdout_fd)));
  auto leader = static_cast<uint32_t>(child.process->pid());
  EXPECT_EQ(p::read_proc_stat(leader)->pgrp, static_cast<int32_t>(leader));
  EXPECT_TRUE(p::kill_process_group_checked(leader, child.process->start_ticks(), SIGKILL));
  EXPECT_TRUE(eventually([&] { return !p::process_alive(orphan); }));
  EXPECT_TRUE(child.process->wait_for(5s).has_value());
  ::close(child.stdout_fd);
}

TEST(Process, ChildStaysInOurGroupUnlessAskedOtherwise) {
  auto same = start({"/bin/sleep", "30"});
  auto own = start({"/bin/sleep", "30"}, p::Stdio::null, p::ProcessGroupMode::new_group);
  auto st_same = p::read_proc_stat(static_cast<uint32_t>(same.process->pid()));
  auto st_own = p::read_proc_stat(static_cast<uint32_t>(own.process->pid()));
  ASSERT_TRUE(st_same && st_own);
  EXPECT_EQ(st_same->pgrp, ::getpgrp());
  EXPECT_EQ(st_own->pgrp, own.process->pid());
  EXPECT_TRUE(same.process->signal(SIGKILL));
  EXPECT_TRUE(own.process->signal_group(SIGKILL));
  EXPECT_TRUE(same.process->wait_for(5s).has_value());
  EXPECT_TRUE(own.process->wait_for(5s).has_value());
}

TEST(Process, WaitIsBoundedAndTheReaperCollectsDroppedChildren) {
  auto runs_on = start({"/bin/sleep", "30"});
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(runs_on.process->wait_for(100ms).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_GE(runs_on.process->exit_fd(), 0);
  runs_on.process->signal(SIGKILL);

  auto ends = start({"/bin/true"});
  auto pid = static_cast<uint32_t>(ends.process->pid());
  ends.process.reset();  // nobody waits for it any more
  // Reaped: no zombie is left behind.
  EXPECT_TRUE(eventually([&] { return !p::read_proc_stat(pid).has_value(); }));
  auto killed = static_cast<uint32_t>(runs_on.process->pid());
  runs_on.process.reset();
  EXPECT_TRUE(eventually([&] { return !p::read_proc_stat(killed).has_value(); }));
}

TEST(Process, EnvironmentIsBuiltFromBaseAndChanges) {
  p::Command c;
  c.program = "sh";
  c.args = {"-c", "echo \"$KEEP|$SET|${GONE-unset}|$REPLACED\""};
  c.env_base = std::vector<std::string>{"PATH=/bin:/usr/bin", "KEEP=k", "GONE=g", "REPLACED=old"};
  c.set_env("SET", "s").remove_env("GONE").set_env("REPLACED", "new");
  c.stdout_mode = p::Stdio::pipe;
  EXPECT_EQ(p::command_environment(c),
            (std::vector<std::string>{"PATH=/bin:/usr/bin", "KEEP=k", "REPLACED=new", "SET=s"}));
  auto s = p::spawn(c);
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(read_all(s->stdout_fd), "k|s|unset|new\n");
  ::close(s->stdout_fd);
  EXPECT_EQ(s->process->wait_for(5s)->code(), 0);
}

TEST(Process, PipesCarryTheStreamsAndSpawnErrorsAreTexts) {
  p::Command c;
  c.program = "/bin/sh";
  c.args = {"-c", "read line; echo \"got $line\"; echo oops >&2"};
  c.stdin_mode = c.stdout_mode = c.stderr_mode = p::Stdio::pipe;
  auto s = p::spawn(c);
  ASSERT_TRUE(s.has_value()) << s.error();
  ASSERT_EQ(::write(s->stdin_fd, "hi\n", 3), 3);
  ::close(s->stdin_fd);
  EXPECT_EQ(read_all(s->stdout_fd), "got hi\n");
  EXPECT_EQ(read_all(s->stderr_fd), "oops\n");
  ::close(s->stdout_fd);
  ::close(s->stderr_fd);
  EXPECT_TRUE(s->process->wait_for(5s).has_value());

  p::Command missing;
  missing.program = "/no/such/thing";
  auto m = p::spawn(missing);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error(), "No such file or directory (os error 2)");
}
