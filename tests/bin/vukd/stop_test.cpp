// The orderly stop: tracked trees are killed only while their ids still name the processes
// that were started, and the stop is announced on the bus.
#include "stop.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/process.hpp"
#include "state.hpp"
#include "support/test_env.hpp"
#include "support/wait.hpp"

namespace {

// A child in its own process group running a shell that leaves a grandchild behind.
// Returns the child's pid and the grandchild's pid (read from a file the shell writes).
std::pair<pid_t, pid_t> start_tree(const std::filesystem::path& pidfile) {
  pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    std::string script = "sleep 300 & echo $! > '" + pidfile.string() + "'; sleep 300";
    ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_t grandchild = 0;
  vuk::test::eventually([&] {
    std::ifstream in(pidfile);
    return static_cast<bool>(in >> grandchild);
  });
  return {child, grandchild};
}

bool gone(pid_t pid) { return !vuk::platform::process_alive(static_cast<std::uint32_t>(pid)); }

TEST(OrderlyStop, KillsTheWholeTrackedTree) {
  vuk::test::TempDir dir;
  auto [child, grandchild] = start_tree(dir / "pid");
  ASSERT_GT(grandchild, 0);
  vukd::TrackedChildren tracked;
  ASSERT_TRUE(tracked.track(child));
  auto snap = tracked.snapshot();
  ASSERT_EQ(snap.size(), 1u);
  EXPECT_TRUE(vukd::kill_process_tree(snap[0]));
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  EXPECT_TRUE(WIFSIGNALED(st));
  EXPECT_TRUE(vuk::test::eventually([&] { return gone(grandchild); }));
}

TEST(OrderlyStop, ReusedIdIsNeverKilled) {
  vuk::test::TempDir dir;
  auto [child, grandchild] = start_tree(dir / "pid");
  auto ticks = vuk::platform::process_start_ticks(static_cast<std::uint32_t>(child));
  ASSERT_TRUE(ticks);
  // The registry remembers another start time: the process now under that id is not ours.
  vukd::TrackedChild stale{child, *ticks + 1};
  EXPECT_FALSE(vukd::kill_process_tree(stale));
  EXPECT_FALSE(gone(child));
  EXPECT_FALSE(gone(grandchild));
  ::kill(-child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(OrderlyStop, StopKillsTrackedChildrenThenAnnounces) {
  vuk::test::TempDir dir;
  vukd::Daemon daemon("\\\\.\\pipe\\vuk", dir.path());
  auto sub = daemon.events.subscribe();
  auto [child, grandchild] = start_tree(dir / "pid");
  ASSERT_TRUE(daemon.tracked_children.track(child));
  vukd::stop_daemon(daemon, "console_event");
  EXPECT_TRUE(vuk::test::eventually([&] { return gone(grandchild); }));
  ::waitpid(child, nullptr, 0);
  auto item = sub->try_next();
  ASSERT_TRUE(item);
  const auto& ev = std::get<vukd::DaemonEvent>(*item);
  EXPECT_EQ(ev["name"], "daemon.stopping");
  EXPECT_EQ(ev["category"], "system");
  EXPECT_EQ(ev["payload"], nlohmann::json({{"reason", "console_event"}}));
}

}  // namespace
