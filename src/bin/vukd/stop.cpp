#include "stop.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/process.hpp"
#include "state.hpp"

namespace vukd {

namespace asio = boost::asio;

bool TrackedChildren::track(pid_t pid) {
  auto ticks = vuk::platform::process_start_ticks(static_cast<std::uint32_t>(pid));
  if (!ticks) return false;
  std::lock_guard lk(mu_);
  children_[pid] = TrackedChild{pid, *ticks};
  return true;
}

void TrackedChildren::untrack(pid_t pid) {
  std::lock_guard lk(mu_);
  children_.erase(pid);
}

std::vector<TrackedChild> TrackedChildren::snapshot() const {
  std::lock_guard lk(mu_);
  std::vector<TrackedChild> out;
  for (const auto& [pid, child] : children_) out.push_back(child);
  return out;
}

bool kill_process_tree(const TrackedChild& child) {
  const auto pid = static_cast<std::uint32_t>(child.pid);
  // Both kills check the start time under a pinned process handle, so an id that has been
  // reused since the child ended is never hit.
  const bool tree = vuk::platform::kill_process_tree(pid, child.start_ticks) > 0;
  const bool group = vuk::platform::kill_process_group_checked(pid, child.start_ticks, SIGKILL);
  return tree || group;
}

void stop_daemon(Daemon& daemon, const std::string& reason) {
  for (const auto& child : daemon.tracked_children.snapshot()) kill_process_tree(child);
  daemon.events.emit_event("daemon.stopping", "system", std::nullopt, {{"reason", reason}});
  // Give the live event streams a moment to deliver the stop before the process ends.
  daemon.streams.wait_caught_up(daemon.events.latest_seq(), std::chrono::milliseconds(500));
}

asio::awaitable<void> watch_console_events(std::shared_ptr<Daemon> daemon) {
  auto executor = co_await asio::this_coro::executor;
  std::optional<asio::signal_set> signals;
  try {
    signals.emplace(executor, SIGINT, SIGTERM, SIGHUP);
  } catch (const std::exception&) {
    // Without the listeners there is no orderly stop; the signals' defaults apply.
    co_return;
  }
  co_await signals->async_wait(asio::use_awaitable);
  stop_daemon(*daemon, "console_event");
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace vukd
