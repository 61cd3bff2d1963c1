#pragma once
// A surface's life in the daemon: creation (the pane spawned, registered with its role,
// announced, its reader started), the end of its output (`surface.exited`), and closing on
// request (taken out of the registry and the role map, its process tree killed,
// `surface.closed`).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "pane.hpp"
#include "state.hpp"

namespace vukd {

// Spawns and registers one pane. `in.id` and the daemon fields of `in` are filled here.
// Errors are the pane's spawn texts; a failed creation still uses up its id.
std::expected<std::shared_ptr<Surface>, std::string> create_surface_with_env(
    const std::shared_ptr<Daemon>& daemon, PaneSpawn in);

// The role name the pane gets: "worker" takes the first free of "worker", "worker-2", ...;
// any other role is taken as asked. Call with the registry and role-map locks held.
std::string effective_role_locked(Daemon& daemon, std::uint64_t surface_id, const std::string& role);

// {"surface_ref", "role", "agent"} of `surface.exited`.
nlohmann::json surface_exited_payload(std::uint64_t surface_id, const std::optional<std::string>& role,
                                      const std::optional<std::string>& agent);

// Closes a surface. `reap`: the reaper's close (its role may be revived) rather than the
// owner's (its role is tombstoned). Errors: "surface <id> not found", "surface <id>
// incarnation changed".
std::optional<std::string> close_surface_request(Daemon& daemon, std::uint64_t surface_id, bool reap);

std::string surface_label(std::uint64_t surface_id);

}  // namespace vukd
