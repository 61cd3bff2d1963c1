#pragma once
// The daemon's pipe name, surface references, and the project-folder component under which
// the Claude agent keeps per-project data. Lane rules built on the pipe name are in lane.hpp.
// A pipe name is the system's identity text; platform::socket_fs_path maps it to a file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vuk {

// `\\.\pipe\vuk`
std::string default_socket_name();

// The pipe name this program talks to or serves: VUK_SOCKET (legacy prefixes honoured,
// empty values passed over) exactly as given, else default_socket_name(). A caller that needs
// to know whether the name came from the environment asks env_compat("VUK_SOCKET") itself.
std::string socket_path();

// True when a part of the name (cut at every "\" and "/") begins with "vuk-dept-"
// (case-sensitive; a part that is exactly "vuk-dept-" counts).
bool is_dept_socket(std::string_view pipe_name);

// "surface:<id>"
std::string surface_label(std::uint64_t surface_id);

// The id of "surface:<id>" or of a bare "<id>": white space trimmed around the whole text,
// an optional "+", then decimal digits only, within 64 bits; nothing otherwise.
std::optional<std::uint64_t> parse_surface_ref(std::string_view text);

// Every character of the folder path becomes itself when it is an ASCII letter or digit and
// "-" otherwise, so the result has as many characters as the path.
std::string claude_project_component(std::string_view folder_path);

}  // namespace vuk
