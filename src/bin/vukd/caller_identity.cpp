#include "caller_identity.hpp"

#include <algorithm>
#include <limits>

namespace vukd {

AncestryAnswer walk_ancestry(const std::map<uint32_t, uint64_t>& seat_pids,
                             const std::map<uint32_t, vuk::ProcessEntry>& table, uint32_t pid) {
  AncestryAnswer a;
  if (auto it = table.find(pid); it != table.end()) {
    a.start_known = true;
    a.start = it->second.start_secs;
  }
  uint32_t current = pid;
  for (int step = 0; step < CallerIdentity::kMaxSteps; ++step) {
    if (auto hit = seat_pids.find(current); hit != seat_pids.end()) {
      a.found = true;
      a.surface = hit->second;
      return a;
    }
    auto it = table.find(current);
    if (it == table.end() || !it->second.parent) break;
    uint32_t parent = *it->second.parent;
    // 0 and 1 are never followed: every process descends from them.
    if (parent == current || parent < 2) break;
    current = parent;
  }
  return a;
}

CallerIdentity::CallerIdentity(PanePids pane_pids, vuk::ProcessTable& table, EpochClock clock)
    : pane_pids_(std::move(pane_pids)), table_(table), clock_(std::move(clock)) {}

void CallerIdentity::add_job_pid(uint32_t pid, uint64_t surface) {
  {
    std::lock_guard lk(jobs_mu_);
    job_pid_seats_[pid] = surface;
  }
  bump_generation();
}

void CallerIdentity::remove_job_pid(uint32_t pid) {
  std::lock_guard lk(jobs_mu_);
  job_pid_seats_.erase(pid);
}

size_t CallerIdentity::cache_size() const {
  std::lock_guard lk(cache_mu_);
  return cache_.size();
}

AncestryAnswer CallerIdentity::resolve_surface_by_ancestry(uint32_t pid) {
  std::map<uint32_t, uint64_t> index;
  for (const auto& [pane_pid, surface] : pane_pids_()) index.emplace(pane_pid, surface);
  {
    std::lock_guard lk(jobs_mu_);
    // A pane's own process wins over a job entry with the same pid.
    for (const auto& [job_pid, surface] : job_pid_seats_) index.emplace(job_pid, surface);
  }
  return walk_ancestry(index, table_.snapshot_all(), pid);
}

AncestryAnswer CallerIdentity::fresh_caller_surface(uint32_t pid) {
  {
    std::lock_guard lk(cache_mu_);
    cache_.erase(pid);
  }
  return resolve_surface_by_ancestry(pid);
}

std::optional<uint64_t> CallerIdentity::resolve_caller_surface(uint32_t pid) {
  std::optional<CallerCacheEntry> hit;
  {
    std::lock_guard lk(cache_mu_);
    if (auto it = cache_.find(pid); it != cache_.end()) hit = it->second;
  }
  if (hit) {
    bool holds = true;
    if (!hit->found && hit->generation != generation()) holds = false;
    if (holds && clock_() - hit->cached_at >= kCacheSecs) holds = false;
    if (holds && hit->start_known) {
      // A pid that now belongs to a different process no longer answers for the old one.
      if (auto now = table_.refresh(pid); now && now->start_secs != hit->start) holds = false;
    }
    if (holds) return hit->found ? std::optional<uint64_t>(hit->surface) : std::nullopt;
  }

  const uint64_t gen = generation();
  AncestryAnswer a = resolve_surface_by_ancestry(pid);
  const double now = clock_();
  {
    std::lock_guard lk(cache_mu_);
    std::erase_if(cache_, [&](const auto& kv) { return now - kv.second.cached_at >= kCacheSecs; });
    cache_[pid] = CallerCacheEntry{a.found, a.surface, a.start_known, a.start, now, gen};
    if (cache_.size() > kCacheMax) {
      std::vector<std::pair<double, uint32_t>> by_age;
      by_age.reserve(cache_.size());
      for (const auto& [p, e] : cache_) by_age.emplace_back(e.cached_at, p);
      std::sort(by_age.begin(), by_age.end());
      for (size_t i = 0; cache_.size() > kCacheMax; ++i) cache_.erase(by_age[i].second);
    }
  }
  return a.found ? std::optional<uint64_t>(a.surface) : std::nullopt;
}

std::optional<ParentProcess> caller_parent_process(std::optional<uint32_t> caller_pid) {
  if (!caller_pid || *caller_pid > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
    return std::nullopt;
  auto caller = vuk::observe_process(static_cast<int32_t>(*caller_pid));
  if (!caller || caller->parent_pid > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
    return std::nullopt;
  auto parent = vuk::observe_process(static_cast<int32_t>(caller->parent_pid));
  if (!parent) return std::nullopt;
  return ParentProcess{parent->pid, parent->start_micros()};
}

std::map<uint32_t, std::string> snapshot_processes(vuk::ProcessTable& table,
                                                   const std::vector<uint32_t>& pids) {
  std::map<uint32_t, std::string> out;
  for (uint32_t pid : pids) {
    if (auto folder = table.working_folder(pid)) out.emplace(pid, std::move(*folder));
  }
  return out;
}

void CreatorRecords::record_creator_surface(uint64_t new_surface, uint64_t creating_seat) {
  const double now = clock_();
  std::lock_guard lk(seats_mu_);
  std::erase_if(seats_, [&](const auto& kv) { return !(now - kv.second.created_at < kRecentSeatSecs); });
  seats_[new_surface] = RecentCreatorSeat{creating_seat, now};
}

void CreatorRecords::record_surface_creator(uint64_t new_surface, uint32_t caller_pid) {
  const double now = clock_();
  std::optional<uint64_t> start;
  if (auto e = table_.refresh(caller_pid)) start = e->start_secs;
  std::lock_guard lk(procs_mu_);
  std::erase_if(procs_, [&](const auto& kv) { return !(now - kv.second.created_at < kCreatorProcessSecs); });
  procs_[new_surface] = SurfaceCreatorRecord{caller_pid, start, now};
}

void CreatorRecords::forget_surface(uint64_t surface) {
  std::lock_guard lk(procs_mu_);
  procs_.erase(surface);
}

std::optional<SurfaceCreatorRecord> CreatorRecords::creator_record_for_caller(
    bool caller_in_pane, std::optional<uint32_t> caller_pid, uint64_t surface) const {
  if (caller_in_pane || !caller_pid) return std::nullopt;
  std::lock_guard lk(procs_mu_);
  auto it = procs_.find(surface);
  if (it == procs_.end() || it->second.pid != *caller_pid) return std::nullopt;
  return it->second;
}

bool CreatorRecords::creator_process_live(bool caller_in_pane, std::optional<uint32_t> caller_pid,
                                          uint64_t surface) const {
  auto rec = creator_record_for_caller(caller_in_pane, caller_pid, surface);
  if (!rec || !rec->start) return false;
  auto now = table_.refresh(rec->pid);
  return now && now->start_secs == *rec->start;
}

std::map<uint64_t, RecentCreatorSeat> CreatorRecords::recent_creator_seats() const {
  std::lock_guard lk(seats_mu_);
  return seats_;
}

std::map<uint64_t, SurfaceCreatorRecord> CreatorRecords::creator_processes() const {
  std::lock_guard lk(procs_mu_);
  return procs_;
}

}  // namespace vukd
