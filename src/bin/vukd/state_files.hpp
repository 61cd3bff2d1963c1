#pragma once
// The daemon's start-up settings and the small state files it reads back at start: the write
// holds (`queue-write-holds.json`) and the bodies held for their Return (`submit-held.json`).
// A missing or damaged copy of either file gives nothing, silently.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json_reader.hpp"

namespace vukd {

// A hold on a seat's queue entries after a delivery was cut off part-way.
struct PersistedWriteHold {
  std::string kind;
  std::string reason;
  std::string request_id;
  std::vector<std::string> entry_ids;
  uint64_t body_offset = 0;
  double held_at = 0;
};

// A body held on a seat until its Return arrives.
struct PersistedHeldBody {
  std::string request_id;
  uint64_t surface_id = 0;
  std::optional<std::string> role;
  double held_at = 0;
  uint64_t chars = 0;
  std::string text_sha256;
};

// The declared records (every member of a write hold is required; a held body's role may be
// absent or null).
const vuk::json::Record<PersistedWriteHold>& write_hold_record();
const vuk::json::Record<PersistedHeldBody>& held_body_record();

// Every entry id of every hold, in file order; a later hold naming the same id wins.
std::map<std::string, PersistedWriteHold> load_write_holds(const std::filesystem::path& file);
std::vector<PersistedHeldBody> load_held_bodies(const std::filesystem::path& file);

// Settings read once at start (legacy prefixes honoured); a value that does not parse gives
// the default.
struct DaemonSettings {
  std::string lang;           // LANG when it names UTF-8, else "en_US.UTF-8"
  double load_threshold = 16;
  uint64_t proc_threshold = 50;
  uint64_t dup_threshold = 3;
  uint64_t dup_endpoint_threshold = 2;
  uint64_t idle_seconds = 300;
  uint64_t max_active_workers = 8;
  bool autokill_dup = false;
  bool approve_auto_route = false;
};
DaemonSettings read_daemon_settings();

// A decimal floating-point text as the settings read it ("12.9", "-1", "+3", "1e3").
std::optional<double> parse_setting_float(std::string_view text);
// Truncated toward zero; negative or NaN gives 0, too large the largest value.
uint64_t saturating_u64(double v);

// The start time in whole seconds and the process id, in lower-case hex, joined by "-".
std::string make_instance_tag(double started_at, uint32_t pid);

}  // namespace vukd
