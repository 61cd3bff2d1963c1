#pragma once
// The request handlers of the surface family: create, list, read_text, wait_for, attach,
// resize, rename, close and set_meta, and the answer of a failed spawn.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "dispatch.hpp"
#include "events.hpp"
#include "process_observation.hpp"

namespace vukd {

struct Daemon;

// The outcome of a surface method, or nothing when the method is not one of them.
std::optional<DispatchOutcome> handle_surface_method(const std::shared_ptr<Daemon>& daemon,
                                                     const Request& request,
                                                     std::optional<std::uint32_t> caller_pid);

// The refusal of surface.create when the pane could not be spawned: "pty_allocator_busy" (with
// its event) for exactly that text, else "spawn_failed".
nlohmann::json report_spawn_failure(EventBus& events, const nlohmann::json& id, const std::string& error);

// What surface.reap gathers about the caller and an exited target.
struct ReapInputs {
  std::optional<std::string> caller_role;
  bool exited = false;
  std::optional<std::uint64_t> exit_age_secs;
  bool has_role = false;
  bool agent_seen_alive = false;
  std::uint64_t registered_live = 0;
  std::uint64_t tree_processes = 0;
  std::uint64_t queued = 0;
  bool daemon_ancestor = false;
};
// Why the target may not be reaped now ("caller_role_forbidden", "active_surface",
// "agent_still_alive", "queue_not_empty", "daemon_ancestor", "grace_not_elapsed"); nothing
// when it may. Graces: VUK_REAP_EXITED_GRACE_SECS (60) with a role,
// VUK_REAP_EXITED_NONROLE_GRACE_SECS (10) without.
std::optional<std::string> reap_eligibility(const ReapInputs& in);

// Whether the process `pane_pid` is the daemon or one of its ancestors (at most 32 steps);
// true when the daemon is missing from the table.
bool daemon_descends_from(std::uint32_t pane_pid, std::uint32_t daemon_pid,
                          const std::map<std::uint32_t, vuk::ProcessEntry>& table);

// True exactly when params has "cause" equal to the JSON string "reap".
bool close_cause_is_reap(const nlohmann::json& params);

}  // namespace vukd
