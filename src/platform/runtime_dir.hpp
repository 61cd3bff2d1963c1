#pragma once
// The per-user runtime folder that holds the daemon sockets and their lock files:
// $XDG_RUNTIME_DIR/vuk, else /tmp/vuk-<uid>. It is created mode 0700 and refused when it is
// not a real folder or belongs to another user.

#include <filesystem>

#include "platform/error.hpp"

namespace vuk::platform {

// The runtime folder, created when missing and checked (see ensure_private_dir).
Result<std::filesystem::path> runtime_dir();

// Makes `dir` a private folder of ours: creates it mode 0700 when missing (its parent must
// exist); refuses a link, a non-folder, or a folder owned by another uid; removes group and
// other access from our own folder, and refuses it when that cannot be done.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace vuk::platform
