#pragma once
// What the daemon can learn about another process: its parent, executable, start time and
// command line, read from /proc so that a later process reusing the same id is told apart by
// its start time. The process table below is the seam through which caller identification
// reads the system, so tests can give it a made-up family of processes.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vuk {

// A consistent snapshot of one live process.
struct ProcessObservation {
  uint32_t pid = 0;
  uint32_t parent_pid = 0;     // as the kernel records it; the parent need not be alive
  std::string image_path;      // bytes of the executable's path (not necessarily UTF-8)
  uint64_t created_secs = 0;   // whole seconds since 1970-01-01 UTC
  uint32_t created_micros = 0; // 0..999,999 beyond created_secs
  std::vector<std::string> args;  // empty in an identity snapshot taken alone

  // created_secs * 1,000,000 + created_micros, saturating.
  uint64_t start_micros() const;
};

enum class ProcessObservationErrorKind {
  invalid_pid,   // the id is below 1
  gone,          // the process has exited (a zombie counts) or does not exist
  os_error,      // a system call failed
  invalid_data,  // the system returned a value out of range
  malformed,     // the command-line block is inconsistent
  changed,       // the identity changed between the two snapshots
};

struct ProcessObservationError {
  ProcessObservationErrorKind kind = ProcessObservationErrorKind::os_error;
  int32_t code = 0;     // errno of an os_error, else 0
  std::string context;  // fixed text naming the step that failed
};

// Identity, then the command line, then identity again; the process must be running before and
// after, and the two identities must agree, so the result always describes one process.
std::expected<ProcessObservation, ProcessObservationError> observe_process(int32_t pid);

// One identity snapshot (no args) of the process with this id.
std::expected<ProcessObservation, ProcessObservationError> process_identity(int32_t pid);

// Whether the process still runs. 0 is never alive; a zombie has ended; a process that exists
// but may not be signalled (another user's) counts as alive.
bool process_is_alive(uint32_t pid);

// ---------------------------------------------------------------------------------------------
// The process table seam.

struct ProcessEntry {
  uint32_t pid = 0;
  std::optional<uint32_t> parent;  // absent for processes without one (the kernel's own)
  uint64_t start_secs = 0;         // seconds since the epoch
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Every process now present (zombies excluded).
  virtual std::map<uint32_t, ProcessEntry> snapshot_all() = 0;
  // One process, read afresh; none when it is no longer present.
  virtual std::optional<ProcessEntry> refresh(uint32_t pid) = 0;
  // The current working folder of a process, when it exists and may be read.
  virtual std::optional<std::string> working_folder(uint32_t pid) = 0;
};

// The real table, read from /proc.
class SystemProcessTable final : public ProcessTable {
 public:
  std::map<uint32_t, ProcessEntry> snapshot_all() override;
  std::optional<ProcessEntry> refresh(uint32_t pid) override;
  std::optional<std::string> working_folder(uint32_t pid) override;
};

// A shared instance of the real table.
ProcessTable& system_process_table();

}  // namespace vuk
