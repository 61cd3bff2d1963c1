#pragma once
// The team topology as a client sees it: the seats saved in topology.json beside the seats the
// daemon holds right now, and the roles the owner closed.

#include <optional>

#include <nlohmann/json.hpp>

namespace vukd {

struct Daemon;
struct Surface;

// The live row of a surface that holds a role (role, surface_ref, surface_id, seat,
// env_injected, cwd, claude_config_dir, created_at, agent); nothing for a surface without one.
std::optional<nlohmann::json> topology_live_row(Surface& surface);

// The `saved` member from the text of topology.json: its "entries" copied unchanged, null when
// the file parses but has none, an empty array when the file is missing or not JSON.
nlohmann::json saved_topology_entries(const std::optional<std::string>& file_text);

// The complete response envelope of `system.topology` for the request `id`.
nlohmann::json system_topology(Daemon& daemon, const nlohmann::json& id);

}  // namespace vukd
