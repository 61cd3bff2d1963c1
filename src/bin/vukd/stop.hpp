#pragma once
// The orderly stop: the registry of child processes that must not outlive the daemon, the
// kill of their process trees, and the console-event watcher (SIGINT, SIGTERM, SIGHUP) that
// stops the daemon with exit status 0.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace vukd {

struct Daemon;

// One tracked child: its process id and the start time it had when it was registered, so a
// later kill can tell the child from another process that reuses the id.
struct TrackedChild {
  pid_t pid = 0;
  std::uint64_t start_ticks = 0;
};

class TrackedChildren {
 public:
  // Registers a started child (its start time is read now). False when it has already ended.
  bool track(pid_t pid);
  void untrack(pid_t pid);
  std::vector<TrackedChild> snapshot() const;

 private:
  mutable std::mutex mu_;
  std::map<pid_t, TrackedChild> children_;
};

// Kills a tracked child's whole tree: every descendant, then its process group (children are
// started as group leaders), with SIGKILL. Nothing is killed when the id no longer belongs to
// the process that was registered (its start time differs). Returns whether anything was hit.
bool kill_process_tree(const TrackedChild& child);

// Kills every tracked tree, one after the other, then emits `daemon.stopping` with `reason`.
void stop_daemon(Daemon& daemon, const std::string& reason);

// Waits for SIGINT, SIGTERM or SIGHUP, then stops the daemon and ends the process with 0.
boost::asio::awaitable<void> watch_console_events(std::shared_ptr<Daemon> daemon);

}  // namespace vukd
