#include "platform/local_socket.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/socket_path.hpp"

namespace vuk::platform {

Result<PeerCredentials> peer_credentials(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return std::unexpected(os_error(errno, "cannot read the peer's credentials"));
  return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

Result<PeerCredentials> require_same_user(int fd) {
  auto cred = peer_credentials(fd);
  if (!cred) return cred;
  if (cred->uid != ::geteuid())
    return std::unexpected(refusal(
        fmt::format("peer process {} runs as uid {}, not as our uid {}; refused", cred->pid, cred->uid, ::geteuid()),
        EPERM));
  return cred;
}

namespace detail {

Result<sockaddr_un> local_address(const std::filesystem::path& socket_file) {
  const std::string& p = socket_file.native();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (p.empty() || p.size() >= sizeof addr.sun_path || p.find('\0') != std::string::npos)
    return std::unexpected(
        refusal(fmt::format("socket path {:?} is empty, too long or holds a NUL", p), ENAMETOOLONG));
  std::memcpy(addr.sun_path, p.data(), p.size());
  return addr;
}

Result<UniqueFd> new_local_socket() {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected(os_error(errno, "cannot create a local socket"));
  return fd;
}

}  // namespace detail

Result<UniqueFd> listen_local(const std::filesystem::path& socket_file, int backlog) {
  const std::string& p = socket_file.native();
  auto addr = detail::local_address(socket_file);
  if (!addr) return std::unexpected(addr.error());
  auto sock = detail::new_local_socket();
  if (!sock) return sock;
  UniqueFd fd = std::move(*sock);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return std::unexpected(os_error(errno, fmt::format("cannot bind {}", p)));
  // The file appears with the umask's mode inside our private folder; narrow it at once.
  if (::chmod(p.c_str(), 0600) != 0) {
    int err = errno;
    ::unlink(p.c_str());
    return std::unexpected(os_error(err, fmt::format("cannot restrict {} to its owner", p)));
  }
  if (::listen(fd.get(), backlog) != 0) {
    int err = errno;
    ::unlink(p.c_str());
    return std::unexpected(os_error(err, fmt::format("cannot listen on {}", p)));
  }
  return fd;
}

Result<UniqueFd> accept_local(int listen_fd) {
  for (;;) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return UniqueFd(fd);
    if (errno == EINTR) continue;
    return std::unexpected(os_error(errno, "cannot accept a connection"));
  }
}

Result<LocalServer> open_local_server(std::string_view pipe_name) {
  auto file = socket_fs_path(pipe_name);
  if (!file) return std::unexpected(file.error());
  auto lock = InstanceLock::acquire(*file);
  if (!lock) return std::unexpected(lock.error());
  auto listener = listen_local(*file);
  if (!listener) return std::unexpected(listener.error());
  return LocalServer{std::string(pipe_name), *file, std::move(*lock), std::move(*listener)};
}

}  // namespace vuk::platform
