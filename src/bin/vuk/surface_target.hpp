#pragma once
// Which surface a pane command means: --surface, --to (a role, or a role glob for the sending
// commands), else the calling pane's own surface; and lookups in the daemon's surface list.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client.hpp"

namespace vuk::tool {

// One target: the role (resolved by the daemon, and winning over a reference), else the
// reference, else VUK_SURFACE_ID, else the caller surface that lane discovery found.
std::expected<std::uint64_t, std::string> resolve_target_surface(const std::optional<std::string>& surface,
                                                                 const std::optional<std::string>& to);

// The targets of send and send-key: every live surface whose role matches a glob (a role
// holding "*"), else the one target of resolve_target_surface.
std::expected<std::vector<std::uint64_t>, std::string> resolve_target_surfaces(
    const std::optional<std::string>& surface, const std::optional<std::string>& to);

// Whole-text match over Unicode characters; "*" matches any run, every other character itself.
bool role_glob_match(std::string_view pattern, std::string_view text);

// The `surfaces` array of a surface.list reply.
std::expected<Json, std::string> surface_list_rows(const Json& reply);

// A copy of the surface's row in surface.list, or "surface <id> not found".
std::expected<Json, std::string> find_surface_row(std::uint64_t surface_id);

enum class AgentAlive { Alive, NotAlive, CannotTell };
// The agent_alive of the surface's row; never fails.
AgentAlive surface_agent_alive(std::uint64_t surface_id);

// The non-empty `agent` of the first row with that id.
std::optional<std::string> row_agent(const Json& rows, std::uint64_t surface_id);

// The pane the tool runs in, when lane discovery found it for a lane-aware command.
std::optional<std::uint64_t> lane_caller_surface();

}  // namespace vuk::tool
