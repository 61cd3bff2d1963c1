#pragma once
// Stand-ins for shared library services that are being built beside the application (the
// environment readers, the platform's error texts and pipe-name mapping). Each forwards to the
// shared module once that is in the tree; until then these small versions keep the same rules.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vuk_app::stopgap {

// VUK_<NAME>, then the ZARKU_ and PELTO_ forms; the first that is set and not empty.
std::optional<std::string> env_compat(std::string_view name);
// The variable by its exact name when set and not empty.
std::optional<std::string> env_var(std::string_view name);
// The variable by its exact name when it exists at all, even empty.
std::optional<std::string> env_raw(std::string_view name);
// Local application data: $LOCALAPPDATA, else an absolute $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path local_app_data_dir();
// The daemon's data folder for a pipe name: <local app data>/vuk plus the slug of the pipe's
// last component (letters, digits, "-", "_") unless that is empty or exactly "vuk".
std::filesystem::path state_dir(std::string_view pipe_name);
// The user's home folder, or "." when none can be found.
std::filesystem::path home_or_dot();
// "<strerror text> (os error <n>)".
std::string os_error_text(int code);
// The private runtime folder ($XDG_RUNTIME_DIR/vuk, else /tmp/vuk-<uid>), created mode 0700
// and refused when another user owns it.
std::expected<std::filesystem::path, std::string> runtime_dir();
// The socket file of a pipe name: "\\.\pipe\<rest>" -> <runtime dir>/<rest>.sock; an absolute
// path stays as it is. Refuses paths longer than a Unix socket address holds.
std::expected<std::string, std::string> socket_file(std::string_view pipe_name);

}  // namespace vuk_app::stopgap
