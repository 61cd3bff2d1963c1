#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include <fmt/format.h>

namespace vuk::platform {

namespace {

flock whole_file_lock(short type) {
  flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  fl.l_pid = 0;  // must be 0 for open-file-description locks
  return fl;
}

Result<UniqueFd> open_lock_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps a FIFO planted at the name from blocking the open; the file is then
  // checked to be a regular file.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd) return std::unexpected(os_error(errno, fmt::format("cannot open lock file {}", path.string())));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(os_error(errno, fmt::format("cannot inspect lock file {}", path.string())));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(refusal(fmt::format("lock file {} is not a regular file", path.string()), EINVAL));
  if (st.st_uid != ::geteuid())
    return std::unexpected(
        refusal(fmt::format("lock file {} belongs to uid {}, not to us", path.string(), st.st_uid), EPERM));
  return fd;
}

std::optional<pid_t> read_pid(int fd) {
  char buf[32] = {};
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return std::nullopt;
  long pid = 0;
  auto [p, ec] = std::from_chars(buf, buf + n, pid);
  if (ec != std::errc() || pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

}  // namespace

std::filesystem::path lock_path_for(const std::filesystem::path& socket_file) {
  return std::filesystem::path(socket_file.string() + ".lock");
}

Result<InstanceLock> InstanceLock::acquire(const std::filesystem::path& socket_file) {
  const auto path = lock_path_for(socket_file);
  auto fd = open_lock_file(path);
  if (!fd) return std::unexpected(fd.error());
  flock fl = whole_file_lock(F_WRLCK);
  if (::fcntl(fd->get(), F_OFD_SETLK, &fl) != 0) {
    int err = errno;
    if (err != EAGAIN && err != EACCES)
      return std::unexpected(os_error(err, fmt::format("cannot lock {}", path.string())));
    auto holder = read_pid(fd->get());
    std::string who = holder ? fmt::format("process {}", *holder) : std::string("another process");
    return std::unexpected(refusal(
        fmt::format("{} is held by {}: {}", path.string(), who, os_error_text(EWOULDBLOCK)), EWOULDBLOCK));
  }
  // The lock is ours: name ourselves as the holder.
  std::string pid = fmt::format("{}\n", ::getpid());
  if (::ftruncate(fd->get(), 0) != 0 ||
      ::pwrite(fd->get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    return std::unexpected(os_error(errno, fmt::format("cannot write lock file {}", path.string())));

  struct stat st {};
  if (::lstat(socket_file.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode))
      return std::unexpected(refusal(
          fmt::format("{} exists and is not a socket; not removing it", socket_file.string()), EEXIST));
    if (::unlink(socket_file.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(
          os_error(errno, fmt::format("cannot remove leftover socket {}", socket_file.string())));
  } else if (errno != ENOENT) {
    return std::unexpected(os_error(errno, fmt::format("cannot inspect {}", socket_file.string())));
  }
  return InstanceLock(std::move(*fd), path);
}

std::optional<pid_t> lock_holder(const std::filesystem::path& socket_file) {
  UniqueFd fd(::open(lock_path_for(socket_file).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  flock fl = whole_file_lock(F_WRLCK);
  if (::fcntl(fd.get(), F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return std::nullopt;
  return read_pid(fd.get());
}

}  // namespace vuk::platform
