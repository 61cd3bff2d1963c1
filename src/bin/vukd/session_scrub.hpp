#pragma once
// Two start-up steps that prepare the daemon's surroundings: removing the variables by which
// an agent marks the processes of one of its sessions (a daemon started from inside such a
// session would pass them to every pane), and deciding whether this daemon runs the office
// bridge.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vukd {

// The session variables, in the order they are removed.
inline constexpr const char* kAgentSessionVars[] = {"CLAUDECODE", "CLAUDE_CODE_CHILD_SESSION",
                                                    "CLAUDE_CODE_SESSION_ID", "CLAUDE_CODE_ENTRYPOINT",
                                                    "CLAUDE_CODE_SSE_PORT"};

// Removes each present variable (an empty value counts as present) and writes one line per
// removal. Changes the process environment: call only before any thread exists.
void scrub_agent_session_env();

inline constexpr std::uint16_t kDefaultHudPort = 8642;

// HUD_PORT (exact name) as a port number with an optional leading "+", else 8642.
std::uint16_t hud_port();
std::uint16_t hud_port_of(const std::optional<std::string>& value);

// What the office-bridge step decided.
struct OfficeBridgePlan {
  std::optional<std::string> skip_line;         // a skip written to standard error
  std::optional<std::filesystem::path> script;  // set when the bridge is to run
  std::uint16_t port = kDefaultHudPort;
  std::optional<std::filesystem::path> program_dir;
  bool any_owner = false;
};

// The decision: the VUK_NO_OFFICE_BRIDGE switch, the owner rule (the base daemon, or any
// daemon when VUK_OFFICE_BRIDGE_ANY_OWNER is "1"), the bridge script in the pack's "bin"
// folder, the port and the program folder.
OfficeBridgePlan plan_office_bridge(std::string_view pipe_name);

// The folder of the running executable, when the system tells it.
std::optional<std::filesystem::path> own_program_dir();

}  // namespace vukd
