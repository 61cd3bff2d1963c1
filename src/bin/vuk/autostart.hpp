#pragma once
// Starting the daemon that lies beside the tool when its socket is absent: at most once per
// process, never when forbidden, never during a factory reset, and never on a socket and pack
// combination that would serve the wrong lane.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/local_client.hpp"

namespace vuk::tool {

// An open connection to the resolved socket, starting the daemon first when allowed; or the
// failure text. On the first refusal of the socket/pack check it ends the process with 2.
std::expected<platform::LocalStream, std::string> autostart_daemon();

// Nothing when starting a daemon on `socket` with `pack_env` is allowed, else the one-line
// refusal (line breaks escaped).
std::optional<std::string> autostart_refusal(std::string_view socket, std::string_view default_socket,
                                             const std::optional<std::filesystem::path>& pack_env);

// "vukd" in the folder of the running tool's own executable, when that file exists.
std::optional<std::filesystem::path> daemon_exe_path();

// For a department socket, the department's own pack folder <home>/.vuk/pack-dept-<name>.
std::optional<std::filesystem::path> lane_pack_for_socket(std::string_view socket);

// True while a factory reset of the installation runs.
bool factory_reset_in_progress();

// Carriage returns and line feeds written as the two characters \r and \n.
std::string escape_line_breaks(std::string_view text);

}  // namespace vuk::tool
