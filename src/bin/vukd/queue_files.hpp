#pragma once
// The two queue journal files that carry the seats' queues across restarts
// (`queue-state.json`, `queue-expired.json`) as the daemon reads them back at start: each a JSON
// array of raw entry objects. A file that cannot be read or parsed is read as empty but marks
// the restore incomplete, and is moved aside so the next write cannot overwrite it.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vukd {

inline constexpr const char* kQueueStateFile = "queue-state.json";
inline constexpr const char* kQueueExpiredFile = "queue-expired.json";

struct QueueJournalLoad {
  std::vector<nlohmann::json> entries;  // objects with a text `id`, first of each id only
  bool incomplete = false;              // an element was skipped, or the file was unusable
  bool failed = false;                  // reading or parsing the file failed
};

// Reads folder/name. `now` fills `enqueued_at` of entries without one.
QueueJournalLoad load_queue_journal(const std::filesystem::path& folder, const std::string& name, double now);

// What the start-up load makes of both files.
struct QueueRestore {
  std::vector<nlohmann::json> kept;     // live entries waiting for their seat
  std::vector<nlohmann::json> expired;  // expired entries
  std::set<std::string> expired_ids;
  std::set<std::string> refused_files;  // damaged files that could not be moved aside
  bool incomplete = false;
  uint64_t next_queue_seq = 1;
};

// Loads both files, moves aside the ones that failed, settles ids present in both lists (the
// later of expiry and revival wins) and finds the next entry number.
QueueRestore restore_queue_files(const std::filesystem::path& folder, double now);

}  // namespace vukd
