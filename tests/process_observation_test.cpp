// Process observation on the real /proc: our own process, children that run, end and linger as
// zombies, and command names that try to confuse the stat parser.
#include "process_observation.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>

namespace {

using vuk::ProcessObservationErrorKind;

// A child that sleeps until killed; optionally renames its command first.
pid_t spawn_sleeper(const char* comm = nullptr) {
  int ready[2];
  EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (comm) ::prctl(PR_SET_NAME, comm, 0, 0, 0);
    char c = 'x';
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c;
  (void)!::read(ready[0], &c, 1);
  ::close(ready[0]);
  return pid;
}

void end_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Kills the child and waits until it is a zombie, without reaping it.
void end_leaving_zombie(pid_t pid) {
  ::kill(pid, SIGKILL);
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
}

TEST(ProcessObservation, ObservesItself) {
  auto o = vuk::observe_process(::getpid());
  ASSERT_TRUE(o.has_value()) << o.error().context;
  EXPECT_EQ(o->pid, static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(o->parent_pid, static_cast<uint32_t>(::getppid()));
  EXPECT_EQ(o->image_path, std::filesystem::read_symlink("/proc/self/exe").string());
  ASSERT_FALSE(o->args.empty());
  EXPECT_LT(o->created_micros, 1'000'000u);
  auto now = static_cast<uint64_t>(std::time(nullptr));
  EXPECT_LE(o->created_secs, now + 1);
  EXPECT_GT(o->created_secs, 1'000'000'000u);
  EXPECT_EQ(o->start_micros(), o->created_secs * 1'000'000 + o->created_micros);
}

TEST(ProcessObservation, IdentityOfChildWithAwkwardName) {
  pid_t child = spawn_sleeper("a) b (c) Z 1");
  auto o = vuk::process_identity(child);
  ASSERT_TRUE(o.has_value()) << o.error().context;
  EXPECT_EQ(o->parent_pid, static_cast<uint32_t>(::getpid()));
  EXPECT_TRUE(o->args.empty());
  auto self = vuk::process_identity(::getpid());
  ASSERT_TRUE(self.has_value());
  EXPECT_GE(o->start_micros(), self->start_micros());
  EXPECT_TRUE(vuk::process_is_alive(static_cast<uint32_t>(child)));
  auto entry = vuk::system_process_table().refresh(static_cast<uint32_t>(child));
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->parent, static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(entry->start_secs, o->created_secs);
  end_and_reap(child);
}

TEST(ProcessObservation, ZombieCountsAsEnded) {
  pid_t child = spawn_sleeper();
  end_leaving_zombie(child);
  auto o = vuk::observe_process(child);
  ASSERT_FALSE(o.has_value());
  EXPECT_EQ(o.error().kind, ProcessObservationErrorKind::gone);
  EXPECT_FALSE(vuk::process_is_alive(static_cast<uint32_t>(child)));
  EXPECT_FALSE(vuk::system_process_table().refresh(static_cast<uint32_t>(child)).has_value());
  EXPECT_EQ(vuk::system_process_table().snapshot_all().count(static_cast<uint32_t>(child)), 0u);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(vuk::process_is_alive(static_cast<uint32_t>(child)));
  auto after = vuk::observe_process(child);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().kind, ProcessObservationErrorKind::gone);
}

TEST(ProcessObservation, InvalidIds) {
  for (int32_t pid : {0, -1, -12345}) {
    auto o = vuk::observe_process(pid);
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error().kind, ProcessObservationErrorKind::invalid_pid);
  }
  EXPECT_FALSE(vuk::process_is_alive(0));
  // Beyond the kernel's pid range: no such process.
  EXPECT_FALSE(vuk::process_is_alive(0x7ffffff0u));
  auto o = vuk::observe_process(0x3ffffff0);
  ASSERT_FALSE(o.has_value());
  EXPECT_EQ(o.error().kind, ProcessObservationErrorKind::gone);
}

TEST(ProcessObservation, SnapshotHoldsOurFamilyAndWorkingFolder) {
  pid_t child = spawn_sleeper();
  auto all = vuk::system_process_table().snapshot_all();
  ASSERT_TRUE(all.count(static_cast<uint32_t>(child)));
  EXPECT_EQ(all.at(static_cast<uint32_t>(child)).parent, static_cast<uint32_t>(::getpid()));
  EXPECT_TRUE(all.count(static_cast<uint32_t>(::getpid())));
  auto cwd = vuk::system_process_table().working_folder(static_cast<uint32_t>(child));
  ASSERT_TRUE(cwd.has_value());
  EXPECT_EQ(*cwd, std::filesystem::current_path().string());
  end_and_reap(child);
}

TEST(ProcessObservation, CommandLineArguments) {
  const std::vector<std::string> want = {"sh", "-c", "sleep 30; :", "x", ""};
  pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);  // so the shell's sleep goes with it
    ::execl("/bin/sh", "sh", "-c", "sleep 30; :", "x", "", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Wait until the exec has happened (the arguments change from ours to the shell's).
  std::vector<std::string> args;
  for (int i = 0; i < 2000 && args != want; ++i) {
    // While the exec is under way the process can read as changing identity: look again.
    auto o = vuk::observe_process(child);
    if (o) args = o->args;
    if (args != want) ::usleep(1000);
  }
  ::kill(-child, SIGKILL);
  end_and_reap(child);
  EXPECT_EQ(args, want);
}

}  // namespace
