#pragma once
// Lanes: the base lane or a department, learnt from nothing but the socket (pipe) name; the
// lane key that names lane-scoped files; the delivery-ledger paths; the ledger folder; and the
// department registry depts.json. The pack's lane script implements the same rules and must
// agree with these for every input, because both find the delivery ledger by these names.
//
// Socket names are trimmed of Unicode white space first. "Segments" are the trimmed name with
// every "\" turned into "/", split at "/" with empty segments kept; comparisons are exact.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace vuk {

// The classification of a socket name that the daemon records and prints at start-up.
struct LaneClass {
  // "base", "base(win_pipe)", "dept:<name>", "dept_malformed", "win_pipe_other",
  // "not_absolute", "lane_near_miss" or "isolated"
  std::string lane_class;
  // "yes", "no" or "unknown"
  std::string registered;
  bool absolute = false;

  bool operator==(const LaneClass&) const = default;
};

// The longest lane key, in Unicode scalar values.
inline constexpr std::size_t kMaxLaneKeyChars = 160;

bool socket_is_base(std::string_view socket);
// The text after "vuk-dept-" in the first segment that begins with it; nothing when there is
// no such segment or the rest of it is empty.
std::optional<std::string> socket_dept(std::string_view socket);
// True when a segment is exactly "vuk-dept-".
bool socket_malformed_dept(std::string_view socket);
// File-name-safe key of the whole name: "/", ":" and "\" become "_", "_" trimmed at both
// ends, "base" when nothing is left; over 160 characters it is shortened to 120 characters,
// "-" and 16 hex digits of the SHA-1 of the unshortened key.
std::string sanitize_sock_key(std::string_view socket);
// "base" for the base lane, else sanitize_sock_key.
std::string lane_key(std::string_view socket);
// The key under which repair records and jobs are kept: lane_key.
std::string repair_lane_key(std::string_view socket);

// folder / "delivery-<lane key>.jsonl" and folder / "delivery-<lane key>.epoch.json". The
// file name is checked before it is joined: a key that holds NUL or makes the name longer
// than a file name may be is refused with a clear error.
platform::Result<std::filesystem::path> ledger_path(const std::filesystem::path& folder, std::string_view socket);
platform::Result<std::filesystem::path> epoch_path(const std::filesystem::path& folder, std::string_view socket);

// The ledger folder: VUK_STATE_DIR (exact name, well-formed, not blank after trimming; used
// untrimmed), else <home>/.vuk/state.
std::filesystem::path lane_state_dir();

// The registry path: VUK_DEPTS_JSON (exact name, raw text) when set, else
// <home>/.vuk/depts.json.
std::filesystem::path depts_json_path();

// The registered department socket names in ascending department-name order, as stored; or
// nothing when the registry is unknown (missing, not a regular file, a link, unreadable, not
// UTF-8, not JSON within its first 1 MiB, or without a "depts" object). Departments whose
// value is not an object holding a non-blank "socket" string are skipped.
std::optional<std::vector<std::string>> read_depts_json(const std::filesystem::path& path);

// "base" followed by the lane key of every registered department socket, without repeats.
// A missing file gives just "base"; other failures give "<path>: <reason>" or
// "<path>: no `depts` object".
std::expected<std::vector<std::string>, std::string> lane_keys(const std::filesystem::path& path);

// Classifies a socket name against the registered names (nothing: registry unknown).
LaneClass classify(std::string_view socket, const std::optional<std::vector<std::string>>& registered);

// The start-up warning line for a lane that is not plainly base or a registered department,
// or for a base-shaped VUK_SOCKET that differs from the default pipe name; nothing otherwise.
std::optional<std::string> lane_class_warning(std::string_view socket, std::string_view default_socket,
                                              bool socket_from_env, const LaneClass& lane);

// Checks a department name before it becomes part of a file or socket name ("pack-dept-<n>",
// "vuk-dept-<n>"): refuses the empty name, ".", "..", separators, NUL, and names too long
// to fit a file name with those prefixes.
platform::Result<void> check_dept_name(std::string_view name);

}  // namespace vuk
