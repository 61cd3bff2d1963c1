// The real `vuk` starting and talking to the real `vukd` that lies beside it.
#include <gtest/gtest.h>

#include <signal.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "e2e/vuk_test_env.hpp"
#include "platform/instance_lock.hpp"
#include "support/test_env.hpp"

namespace {

using vuk::test::RunOptions;
using vuk::test::TempDir;

// A temporary home and runtime folder, a pipe name of its own, and the daemon that the tool
// autostarts there, stopped at the end.
struct RealLane {
  TempDir dir;
  std::string pipe = "\\\\.\\pipe\\vuk-e2e-real";
  std::filesystem::path socket_file = dir / "run" / "vuk" / "vuk-e2e-real.sock";
  RunOptions opts;

  RealLane() { opts.env = vuk::test::isolated_tool_env(dir, pipe); }
  ~RealLane() {
    if (auto pid = vuk::platform::lock_holder(socket_file)) {
      ::kill(*pid, SIGTERM);
      for (int i = 0; i < 100 && ::kill(*pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (::kill(*pid, 0) == 0) ::kill(*pid, SIGKILL);
    }
  }
  vuk::test::RunResult vuk(std::vector<std::string> args, double timeout = 30) {
    std::vector<std::string> argv{VUK_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions o = opts;
    o.timeout_seconds = timeout;
    return vuk::test::run_program(argv, o);
  }
};

TEST(VukRealDaemon, AutostartsTheSiblingDaemonOnceAndThenTalksToIt) {
  RealLane lane;
  auto first = lane.vuk({"attach", "1"});
  const std::string started = "[vuk] vukd not running — autostarting " +
                              (std::filesystem::path(VUKD_BIN).parent_path() / "vukd").string() + "\n";
  ASSERT_EQ(first.err.rfind(started, 0), 0u) << first.err;
  // The daemon refuses this attach (no such surface, or no pane methods yet); the refusal is
  // its reply line, relayed unchanged.
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(first.err.substr(started.size()).rfind("error: attach failed: {", 0), 0u) << first.err;
  ASSERT_TRUE(vuk::platform::lock_holder(lane.socket_file).has_value());

  // The daemon is up now: no second start, and an ordinary request gets a reply line.
  auto second = lane.vuk({"read-screen", "--surface", "1"});
  EXPECT_EQ(second.err.find("autostarting"), std::string::npos) << second.err;
  EXPECT_EQ(second.err.rfind("error: ", 0), second.status == 0 ? std::string::npos : 0u) << second.err;
}

TEST(VukRealDaemon, ForbiddenAutostartStartsNothing) {
  RealLane lane;
  lane.opts.env["VUK_NO_AUTOSTART"] = "1";
  auto r = lane.vuk({"read-screen", "--surface", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: cannot connect to vukd pipe " + lane.pipe + ": No such file or directory (os error 2)\n");
  EXPECT_FALSE(vuk::platform::lock_holder(lane.socket_file).has_value());
}

TEST(VukRealDaemon, EventsRelaysTheDaemonsFrames) {
  RealLane lane;
  // Start the daemon with an ordinary request first, then follow its stream briefly.
  lane.vuk({"attach", "1"});
  auto r = lane.vuk({"events", "--cursor-file", (lane.dir / "c.seq").string()}, 1.5);
  std::istringstream lines(r.out);
  std::string first;
  ASSERT_TRUE(std::getline(lines, first)) << r.err;
  auto frame = nlohmann::json::parse(first);
  EXPECT_EQ(frame["type"], "ack");
  EXPECT_TRUE(frame["latest_seq"].is_number_unsigned());
}

}  // namespace
