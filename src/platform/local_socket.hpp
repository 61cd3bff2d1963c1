#pragma once
// The server side of the daemon's local stream socket: the listening socket (mode 0600 in the
// private runtime folder), close-on-exec accepts, and the peer's credentials (SO_PEERCRED),
// with the check that refuses a peer of another user.

#include <sys/types.h>
#include <sys/un.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/instance_lock.hpp"
#include "platform/unique_fd.hpp"

namespace vuk::platform {

struct PeerCredentials {
  pid_t pid = 0;  // 0 when the system cannot tell
  uid_t uid = 0;
  gid_t gid = 0;
};

// The credentials of the process at the other end of a connected local socket.
Result<PeerCredentials> peer_credentials(int fd);

// The peer's credentials when its uid is ours; a refusal (EPERM) naming both uids otherwise.
Result<PeerCredentials> require_same_user(int fd);

// Binds a non-blocking, close-on-exec stream socket at `socket_file`, makes the file mode
// 0600 and listens. Removes nothing: a file already at the name fails with EADDRINUSE (the
// instance lock clears leftovers first).
Result<UniqueFd> listen_local(const std::filesystem::path& socket_file, int backlog = 128);

// Accepts one waiting connection from a listening socket of listen_local; the new socket is
// close-on-exec and non-blocking. Fails with EAGAIN when no connection waits.
Result<UniqueFd> accept_local(int listen_fd);

namespace detail {
// The socket address of a socket file; refuses an empty path, a NUL, or one too long.
Result<sockaddr_un> local_address(const std::filesystem::path& socket_file);
// A new non-blocking, close-on-exec Unix stream socket.
Result<UniqueFd> new_local_socket();
}  // namespace detail

// The daemon's endpoint: the pipe name, its socket file, the single-instance lock and the
// listening socket. Dropping it releases the lock and closes the socket.
struct LocalServer {
  std::string pipe_name;
  std::filesystem::path socket_file;
  InstanceLock lock;
  UniqueFd listener;
};

// socket_fs_path of the pipe name, then the instance lock (which removes a dead daemon's
// leftover socket), then listen_local. While another process holds the lock the error has
// the code EWOULDBLOCK.
Result<LocalServer> open_local_server(std::string_view pipe_name);

}  // namespace vuk::platform
