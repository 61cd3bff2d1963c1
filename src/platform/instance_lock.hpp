#pragma once
// The daemon's single-instance lock: an open-file-description lock (F_OFD_SETLK) on
// "<socket file>.lock", a regular file of mode 0600 that names the holder's process id. The
// lock belongs to the open file, so it is held for as long as the InstanceLock lives and the
// system drops it when the holder dies: a dead holder's lock is free for the next daemon.

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace vuk::platform {

class InstanceLock {
 public:
  // Takes the lock for `socket_file`. When another process holds it, the error has the code
  // EWOULDBLOCK and names the holder's process id when the lock file gives it. Once the lock
  // is ours, a leftover socket file at `socket_file` (from a daemon that died) is removed; a
  // leftover that is not a socket is refused, never removed.
  static Result<InstanceLock> acquire(const std::filesystem::path& socket_file);

  const std::filesystem::path& lock_path() const { return lock_path_; }

 private:
  InstanceLock(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), lock_path_(std::move(path)) {}
  UniqueFd fd_;
  std::filesystem::path lock_path_;
};

// "<socket file>.lock"
std::filesystem::path lock_path_for(const std::filesystem::path& socket_file);

// The process id named by the lock file of `socket_file` while some process holds the lock;
// nothing when the lock is free, the file is missing or names no process.
std::optional<pid_t> lock_holder(const std::filesystem::path& socket_file);

}  // namespace vuk::platform
