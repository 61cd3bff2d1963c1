#pragma once
// A blocking client of the daemon's local stream socket, for the command-line tool and the
// desktop application: connect with retries, and line reads and writes with time-outs.
//
// Errors keep the errno: is_absent() (no socket file, or a file nobody listens on) and
// is_busy() (the listener's queue is full) tell the connect failures apart; a time-out has
// the code ETIMEDOUT. The connection is refused when the server runs as another user.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/local_socket.hpp"
#include "platform/unique_fd.hpp"

namespace vuk::platform {

using Timeout = std::optional<std::chrono::milliseconds>;  // nothing: wait without bound

struct ConnectOptions {
  // Overall bound for the retries; the first attempt is always made.
  std::chrono::milliseconds timeout{5000};
  // Retry a busy socket until the time-out (back-off 25 ms growing to 200 ms).
  bool retry_busy = true;
  // Also retry an absent socket (for example while a freshly started daemon comes up).
  bool retry_absent = false;
};

bool is_absent(const Error& e);  // ENOENT or ECONNREFUSED
bool is_busy(const Error& e);    // EAGAIN

class LocalStream {
 public:
  // One connection attempt to a socket file.
  static Result<LocalStream> connect_once(const std::filesystem::path& socket_file);
  // Attempts with retries as the options say.
  static Result<LocalStream> connect(const std::filesystem::path& socket_file, const ConnectOptions& opts = {});

  // Writes all bytes. Fails with ETIMEDOUT when the peer does not take them in time, or with
  // the system's error (EPIPE when the peer has gone).
  Result<void> write_all(std::string_view bytes, Timeout timeout);

  // One line: the bytes up to and including the next "\n"; at end of stream the bytes read
  // so far without one; nothing at end of stream before the first byte. A line longer than
  // max_bytes fails with EMSGSIZE; no line in time fails with ETIMEDOUT (bytes already read
  // stay buffered for the next read).
  Result<std::optional<std::string>> read_line(Timeout timeout, std::size_t max_bytes);

  // Up to out.size() bytes (buffered bytes first); 0 at end of stream.
  Result<std::size_t> read_some(std::span<char> out, Timeout timeout);

  // Ends our sending direction; the peer sees end of stream.
  void shutdown_write();
  // Wakes a read or write blocked in another thread (it then fails or sees end of stream).
  // Safe to call from any thread while the stream lives.
  void interrupt();

  // The server process, as the socket reported it when connecting.
  const PeerCredentials& server() const { return server_; }
  int fd() const { return fd_.get(); }

 private:
  LocalStream(UniqueFd fd, PeerCredentials server) : fd_(std::move(fd)), server_(server) {}
  Result<void> wait_for(short events, std::chrono::steady_clock::time_point deadline, bool bounded);

  UniqueFd fd_;
  PeerCredentials server_;
  std::string buffer_;
};

// socket_fs_path of the pipe name, then LocalStream::connect.
Result<LocalStream> connect_pipe(std::string_view pipe_name, const ConnectOptions& opts = {});

}  // namespace vuk::platform
