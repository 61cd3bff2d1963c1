#pragma once
// The one atomic file writer of the system: new content goes into a uniquely named temporary
// sibling (".tmp-<name>-<16 hex digits>") in the target's folder, which is then renamed over the
// target. A reader sees the old file or the new one, never a torn one. A failed write leaves the
// target as it was and removes its temporary file.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace vuk {

struct AtomicWriteOptions {
  // Mode of the created file (before the umask); 0600 for files holding secrets.
  mode_t mode = 0644;
  // For data nobody can rebuild: flush the content to disk before the rename and the folder
  // after it, so a crash or power loss leaves either the old or the complete new file.
  bool durable = false;
  // Test seam: names the temporary file instead of `temp_sibling_path` (same arguments).
  std::function<std::filesystem::path(const std::filesystem::path&, std::string_view)> temp_name;
};

// `folder` joined with ".tmp-" + file_name + "-" + 16 lowercase hex digits. The number mixes a
// process-wide call counter, the process id and the wall clock in nanoseconds.
std::filesystem::path temp_sibling_path(const std::filesystem::path& folder, std::string_view file_name);

// Replaces the whole file at `target` with `bytes`. Creates missing parent folders. A failure
// is the errno of the step that failed with its text ("<strerror> (os error N)"); a target
// without a file name (a root, "..") fails with "파일명 없음" (code EINVAL).
platform::Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                    const AtomicWriteOptions& options = {});

}  // namespace vuk
