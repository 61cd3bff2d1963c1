#pragma once
// Who is calling: a request never names its seat; the daemon derives it from the pipe client's
// process id by walking that process's ancestors up to the nearest pane process. Results are
// cached per pid for a minute, guarded by the process start time against reused ids and by a
// generation counter against panes created since a negative answer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "process_observation.hpp"

namespace vukd {

// Seconds since the epoch; the daemon passes the wall clock, tests a hand-moved one.
using EpochClock = std::function<double()>;

struct AncestryAnswer {
  bool found = false;
  uint64_t surface = 0;
  bool start_known = false;
  uint64_t start = 0;  // the caller's own start time, seconds since the epoch
};

// The walk itself: the caller and at most 31 of its ancestors are looked up in the index of
// seat processes (pane processes and the seats' job processes).
AncestryAnswer walk_ancestry(const std::map<uint32_t, uint64_t>& seat_pids,
                             const std::map<uint32_t, vuk::ProcessEntry>& table, uint32_t pid);

struct CallerCacheEntry {
  bool found = false;
  uint64_t surface = 0;
  bool start_known = false;
  uint64_t start = 0;
  double cached_at = 0;
  uint64_t generation = 0;
};

class CallerIdentity {
 public:
  static constexpr double kCacheSecs = 60;
  static constexpr size_t kCacheMax = 4096;
  static constexpr int kMaxSteps = 32;

  // `pane_pids` lists (pane process id, surface id) of every registered surface; it is called
  // with no lock of ours held and takes the registry lock itself.
  using PanePids = std::function<std::vector<std::pair<uint32_t, uint64_t>>()>;

  CallerIdentity(PanePids pane_pids, vuk::ProcessTable& table, EpochClock clock);

  // The calling seat, or none. Cached.
  std::optional<uint64_t> resolve_caller_surface(uint32_t pid);
  // Uncached walk.
  AncestryAnswer resolve_surface_by_ancestry(uint32_t pid);
  // Drops the pid's cache entry, then resolves afresh without caching the answer.
  AncestryAnswer fresh_caller_surface(uint32_t pid);

  // Raised whenever something new can give a process a seat (a pane created, a job process
  // registered, a seat's holder changed).
  void bump_generation() { generation_.fetch_add(1, std::memory_order_acq_rel); }
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  // The job process a seat runs (its cycle job) counts as inside that seat.
  void add_job_pid(uint32_t pid, uint64_t surface);
  void remove_job_pid(uint32_t pid);

  size_t cache_size() const;
  vuk::ProcessTable& table() { return table_; }
  double now() const { return clock_(); }

 private:
  PanePids pane_pids_;
  vuk::ProcessTable& table_;
  EpochClock clock_;
  std::atomic<uint64_t> generation_{0};
  mutable std::mutex cache_mu_;
  std::unordered_map<uint32_t, CallerCacheEntry> cache_;
  std::mutex jobs_mu_;
  std::map<uint32_t, uint64_t> job_pid_seats_;
};

// The parent of a caller that has no seat: its pid and start time in microseconds.
struct ParentProcess {
  uint32_t pid = 0;
  uint64_t start_micros = 0;
};
std::optional<ParentProcess> caller_parent_process(std::optional<uint32_t> caller_pid);

// The working folder of each listed process that exists and whose folder can be read.
std::map<uint32_t, std::string> snapshot_processes(vuk::ProcessTable& table,
                                                   const std::vector<uint32_t>& pids);

// ---------------------------------------------------------------------------------------------
// Creation bookkeeping: which seat created a surface (two minutes), which outside process did
// (half an hour).

struct SurfaceCreatorRecord {
  uint32_t pid = 0;
  std::optional<uint64_t> start;  // that process's start time, seconds since the epoch
  double created_at = 0;
};

struct RecentCreatorSeat {
  uint64_t creator_surface = 0;
  double created_at = 0;
};

class CreatorRecords {
 public:
  static constexpr double kRecentSeatSecs = 120;
  static constexpr double kCreatorProcessSecs = 1800;

  CreatorRecords(vuk::ProcessTable& table, EpochClock clock) : table_(table), clock_(std::move(clock)) {}

  // Called by surface.create when its caller resolves to a seat.
  void record_creator_surface(uint64_t new_surface, uint64_t creating_seat);
  // Called by surface.create whenever the caller's pid is known.
  void record_surface_creator(uint64_t new_surface, uint32_t caller_pid);
  // surface.close forgets the closed surface's creator process.
  void forget_surface(uint64_t surface);

  // The record of the outside process that created the surface, when the caller is that
  // process; none for a caller inside a pane or without a pid. No age check.
  std::optional<SurfaceCreatorRecord> creator_record_for_caller(bool caller_in_pane,
                                                                std::optional<uint32_t> caller_pid,
                                                                uint64_t surface) const;
  // The caller is the creator of the surface and that process still runs (same start time).
  bool creator_process_live(bool caller_in_pane, std::optional<uint32_t> caller_pid,
                            uint64_t surface) const;

  std::map<uint64_t, RecentCreatorSeat> recent_creator_seats() const;
  std::map<uint64_t, SurfaceCreatorRecord> creator_processes() const;

 private:
  vuk::ProcessTable& table_;
  EpochClock clock_;
  mutable std::mutex seats_mu_;
  std::map<uint64_t, RecentCreatorSeat> seats_;
  mutable std::mutex procs_mu_;
  std::map<uint64_t, SurfaceCreatorRecord> procs_;
};

}  // namespace vukd
