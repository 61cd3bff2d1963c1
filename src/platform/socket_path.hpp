#pragma once
// Mapping of the system's pipe names to Unix socket files. A pipe name stays the system's
// identity text everywhere else; only socket_fs_path turns it into a file.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "platform/error.hpp"

namespace vuk::platform {

// The longest socket path a sockaddr_un can hold, in bytes (without the terminating NUL).
inline constexpr std::size_t kMaxSocketPathBytes = 107;

// The longest file name the file system accepts, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// `\\.\pipe\<rest>` (also `//./pipe/`, `\\?\pipe\`, any case of "pipe") ->
// <runtime dir>/<rest>.sock, creating and checking the runtime folder; an absolute path is
// used as it stands. Refused with a clear error: a name of neither shape, a NUL, a <rest>
// that is empty, "." or ".." or holds a separator, and a result over kMaxSocketPathBytes.
Result<std::filesystem::path> socket_fs_path(std::string_view pipe_name);

// Checks that outside text can be used as one file name inside a folder: refuses the empty
// text, "." and "..", "/", "\" and NUL anywhere, and more than kMaxFileNameBytes bytes.
// `what` names the text in the message ("department name", "lane key", ...).
Result<void> check_file_name(std::string_view name, std::string_view what);

}  // namespace vuk::platform
