#pragma once
// The shared daemon state: one reference-counted object built once at start-up and handed to
// every acceptor, connection and worker. Each part has its own lock.
//
// This holds what the server core needs (event bus, in-flight requests, tracked children,
// surface registry, random-token record, readiness); the subsystems that own the rest of the
// state (feed, queues, holds, roles, ...) add their members here as they land.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "event_stream_registry.hpp"
#include "events.hpp"
#include "inflight.hpp"
#include "stop.hpp"

namespace vukd {

enum class SeatState { Unknown, Occupied, Empty };

// What keeps a seat waiting (a first-run or approval screen), as the gate scan stored it.
struct GatePending {
  std::optional<std::string> gate;
  std::optional<std::string> evidence;
  std::optional<std::string> followup;
  double since = 0;  // seconds since 1970 when the gate was first seen
};

// One pane. The pane subsystem extends this with its screen copy, queues and writer.
struct Surface {
  std::uint64_t id = 0;
  std::atomic<bool> exited{false};   // the pane's process has ended
  std::atomic<bool> closing{false};
  std::atomic<SeatState> seat_state{SeatState::Unknown};
  std::mutex child_mu;
  std::optional<pid_t> child;        // the pane's child process, while it has one
  std::mutex gate_mu;
  GatePending gate_pending;
};

// The random token the daemon builds once at start (64 lowercase hex digits of 32 random
// bytes) and its first 16 characters; absent when the random source failed.
struct TokenRecord {
  std::optional<std::string> token;
  std::string short_token;
};

struct Daemon {
  Daemon(std::string pipe_name, std::filesystem::path data_dir);

  const std::string pipe_name;
  const std::filesystem::path data_dir;  // holds event.seq and the state files
  const double start_time;               // seconds since 1970

  EventBus events;
  InflightRequests inflight_requests;
  TrackedChildren tracked_children;
  EventStreamRegistry streams;

  std::mutex surfaces_mu;
  std::map<std::uint64_t, std::shared_ptr<Surface>> surfaces;

  const TokenRecord token_record;
  std::atomic<bool> ready{false};
};

// Builds the state for a pipe: its data folder (`state_dir`), created owner-only when
// missing, and the event bus on `event.seq` there.
std::shared_ptr<Daemon> new_daemon(const std::string& pipe_name);

}  // namespace vukd
