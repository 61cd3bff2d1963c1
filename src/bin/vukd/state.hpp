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
#include <set>
#include <string>

#include "autopilot.hpp"
#include "caller_identity.hpp"
#include "event_stream_registry.hpp"
#include "queue_files.hpp"
#include "events.hpp"
#include "inflight.hpp"
#include "pane.hpp"
#include "state_files.hpp"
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

  // The role the seat holds ("master", "cso", ...), changed by claims; under role_mu.
  std::mutex role_mu;
  std::optional<std::string> role;
  // The seat's token, handed to the agent in the pane; fixed at creation, read without a lock.
  std::optional<std::string> seat_token;
  // The pane itself (pseudo terminal, screen copy, lines, channels; pane.hpp). Set before the
  // surface is registered and never replaced.
  std::shared_ptr<Pane> pane;
};

// The random token the daemon builds once at start (64 lowercase hex digits of 32 random
// bytes) and its first 16 characters; absent when the random source failed.
struct TokenRecord {
  std::optional<std::string> token;
  std::string short_token;
};

// What the start-up load read from the data folder and the environment.
struct DaemonLoad {
  DaemonSettings settings;
  AutopilotLoad autopilot;
  std::optional<std::string> operator_token;
  QueueRestore queues;
  std::map<std::string, PersistedWriteHold> write_holds;
  std::vector<PersistedHeldBody> held_bodies;
};

struct Daemon {
  Daemon(std::string pipe_name, std::filesystem::path data_dir, DaemonLoad load = {});

  const std::string pipe_name;
  const std::filesystem::path data_dir;  // holds event.seq and the state files
  const double start_time;               // seconds since 1970

  EventBus events;
  InflightRequests inflight_requests;
  TrackedChildren tracked_children;
  EventStreamRegistry streams;

  std::mutex surfaces_mu;
  std::map<std::uint64_t, std::shared_ptr<Surface>> surfaces;

  // Pane bookkeeping: surface ids, role changes, health rules (pane.hpp).
  PaneBook panes;

  const TokenRecord token_record;
  std::atomic<bool> ready{false};

  // Settings and identity, fixed after construction.
  const DaemonSettings settings;
  const std::string instance_tag;  // "<start secs hex>-<pid hex>"
  // The owner's token, written to operator.token; absent when making or storing it failed.
  const std::optional<std::string> operator_token;

  // The kill switch, its record and autopilot.json.
  Autopilot autopilot;

  // Who is calling: the caller cache over the process table, and the creators of surfaces.
  CallerIdentity callers;
  CreatorRecords creators;

  // Role name -> the surface that holds it.
  std::mutex roles_mu;
  std::map<std::string, std::uint64_t> roles;

  // Queue entries read back at start that wait for their seat (raw objects), the expired ones
  // with their ids, and the queue files that must not be written (their damaged copy could not
  // be moved aside).
  std::mutex kept_queue_mu;
  std::vector<nlohmann::json> kept_queue_entries;
  std::mutex expired_queue_mu;
  std::vector<nlohmann::json> expired_queue_entries;
  std::set<std::string> expired_queue_ids;
  std::mutex refused_queue_files_mu;
  std::set<std::string> refused_queue_files;
  // A queue file was unreadable or an entry was skipped at start.
  const bool queue_restore_incomplete;
  // The next queue entry number.
  std::atomic<std::uint64_t> next_queue_seq;

  // Queue entry id -> the hold placed on it after a cut-off delivery.
  std::mutex write_holds_mu;
  std::map<std::string, PersistedWriteHold> write_holds;
  // Bodies held for their Return when the daemon last stopped.
  std::mutex held_bodies_mu;
  std::vector<PersistedHeldBody> held_bodies;

  // Cancels every seat's armed delivery and drains its pending writes; gives how many seats had
  // either. Seats carry no delivery state of their own yet, so none has any to cancel.
  std::uint64_t halt_all_surface_deliveries();
  // Tells every enabled chat channel to fetch its pending outbound messages (none run yet).
  void kick_channel_outbound() {}
};

// (pane process id, surface id) of every registered surface that has a pane process.
std::vector<std::pair<std::uint32_t, std::uint64_t>> pane_process_ids(Daemon& daemon);

// The surface's role, copied under its lock.
std::optional<std::string> surface_role(Surface& surface);
// The surface's seat token (fixed at creation, no lock).
std::optional<std::string> surface_seat_token(const Surface& surface);
// The holder of a role; the caller holds `roles_mu`. Names compare as exact bytes.
std::optional<std::uint64_t> role_map_get(const std::map<std::string, std::uint64_t>& roles, std::string_view role);
// A registered surface that has not exited; the caller holds `surfaces_mu`.
std::shared_ptr<Surface> live_surface(const std::map<std::uint64_t, std::shared_ptr<Surface>>& surfaces,
                                      std::uint64_t id);
std::shared_ptr<Surface> live_surface_except(const std::map<std::uint64_t, std::shared_ptr<Surface>>& surfaces,
                                             std::uint64_t id, std::uint64_t excluded);
// The role holder found in the role map is registered and has not exited.
bool role_holder_live(Daemon& daemon, std::optional<std::uint64_t> holder);
// A weak reference held by a ticket or hold still designates this very surface.
bool weak_points_to(const std::weak_ptr<Surface>& weak, const Surface& surface);

// Whether some surface holds exactly this seat token, and which (compared in constant time).
std::optional<std::uint64_t> seat_token_known(Daemon& daemon, std::string_view token);

// Reads the start-up state from the data folder and the environment, printing what it finds
// damaged; never fails.
DaemonLoad load_daemon_state(const std::filesystem::path& data_dir, double now);

// Builds the state for a pipe: its data folder (`state_dir`), created owner-only when
// missing, and the event bus on `event.seq` there.
std::shared_ptr<Daemon> new_daemon(const std::string& pipe_name);

}  // namespace vukd
