#pragma once
// The autopilot kill switch: an atomic flag read without a lock, the record of who paused and
// why, and `autopilot.json`, which keeps both across restarts. A file that cannot be read back
// leaves the daemon paused: a damaged file never lets the machine run unattended.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vukd {

struct AutopilotPause {
  double since = 0;  // seconds since the epoch, whole microseconds
  std::optional<std::string> reason;
  std::optional<uint32_t> actor_pid;
  std::optional<uint64_t> actor_surface;
  std::optional<std::string> actor_role;
};

// {"since", and "reason", "actor_pid", "actor_surface", "actor_role" only when present}.
nlohmann::json serialize_pause_record(const AutopilotPause& record);

// What the file said at start.
struct AutopilotLoad {
  bool paused = false;
  std::optional<AutopilotPause> record;
  // For a damaged file, the detail shown in the start-up line ("읽기 실패: ...",
  // "JSON 파싱 실패: ...", "paused 불리언 부재").
  std::optional<std::string> damage;
};

// Reads `autopilot.json`; `now` is the pause time of a damaged file or a record without since.
AutopilotLoad read_autopilot_file(const std::filesystem::path& file, double now);
// "[vukd] autopilot.json 손상 — 동결 유지 · vuk resume 로 해제 (<detail>)\n"
std::string autopilot_damage_line(const std::string& detail);

class Autopilot {
 public:
  explicit Autopilot(std::filesystem::path file) : file_(std::move(file)) {}

  // Start-up: takes the flag and record the file gave.
  void load(const AutopilotLoad& loaded);

  bool paused() const { return paused_.load(std::memory_order_acquire); }
  std::optional<AutopilotPause> record() const;

  // Pause: stores the new record, then sets the flag. Gives the record's `since`.
  double begin_pause(double now, std::optional<std::string> reason, std::optional<uint32_t> actor_pid);
  // Fills the actor seat only while the record still belongs to the pause begun at `since`.
  void set_actor(double since, std::optional<uint64_t> surface, std::optional<std::string> role);
  // Resume: clears the flag, then the record.
  void clear();

  // Writes the current state to the file (set_autopilot_paused). On failure the standard-error
  // line is written, the previous file stays, and the failure text is given back so that the
  // caller can tell its client the change is not durable.
  std::expected<void, std::string> persist();

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::atomic<bool> paused_{false};
  mutable std::mutex record_mu_;
  std::optional<AutopilotPause> record_;
  std::mutex persist_mu_;  // held for the whole write; taken before record_mu_
};

}  // namespace vukd
