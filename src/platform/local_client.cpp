#include "platform/local_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "platform/socket_path.hpp"

namespace vuk::platform {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

Clock::time_point deadline_of(Timeout t) { return t ? Clock::now() + *t : Clock::time_point::max(); }

}  // namespace

bool is_absent(const Error& e) { return e.code == ENOENT || e.code == ECONNREFUSED; }
bool is_busy(const Error& e) { return e.code == EAGAIN; }

Result<LocalStream> LocalStream::connect_once(const std::filesystem::path& socket_file) {
  const std::string& p = socket_file.native();
  auto addr = detail::local_address(socket_file);
  if (!addr) return std::unexpected(addr.error());
  auto sock = detail::new_local_socket();
  if (!sock) return std::unexpected(sock.error());
  UniqueFd fd = std::move(*sock);
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    if (err != EINPROGRESS) return std::unexpected(os_error(err, fmt::format("cannot connect to {}", p)));
    pollfd pfd{fd.get(), POLLOUT, 0};
    while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
    }
    int so_error = 0;
    socklen_t len = sizeof so_error;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &so_error, &len);
    if (so_error != 0) return std::unexpected(os_error(so_error, fmt::format("cannot connect to {}", p)));
  }
  // Talk only to a server of our own user: another user's socket could read our requests.
  auto server = peer_credentials(fd.get());
  if (!server) return std::unexpected(server.error());
  if (server->uid != ::geteuid())
    return std::unexpected(refusal(
        fmt::format("{} is served by uid {}, not by our uid {}; refused", p, server->uid, ::geteuid()), EPERM));
  return LocalStream(std::move(fd), *server);
}

Result<LocalStream> LocalStream::connect(const std::filesystem::path& socket_file, const ConnectOptions& opts) {
  const auto deadline = Clock::now() + opts.timeout;
  milliseconds delay{25};
  for (;;) {
    auto s = connect_once(socket_file);
    if (s) return s;
    bool retry = (opts.retry_busy && is_busy(s.error())) || (opts.retry_absent && is_absent(s.error()));
    auto now = Clock::now();
    if (!retry || now >= deadline) return s;
    auto left = std::chrono::duration_cast<milliseconds>(deadline - now);
    std::this_thread::sleep_for(std::min(delay, left));
    delay = std::min(delay * 3, milliseconds{200});
  }
}

Result<void> LocalStream::wait_for(short events, Clock::time_point deadline, bool bounded) {
  for (;;) {
    int ms = -1;
    if (bounded) {
      auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::unexpected(os_error(ETIMEDOUT, "local socket"));
      ms = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd pfd{fd_.get(), events, 0};
    int rc = ::poll(&pfd, 1, ms);
    if (rc > 0) return {};
    if (rc < 0 && errno != EINTR) return std::unexpected(os_error(errno, "local socket"));
  }
}

Result<void> LocalStream::write_all(std::string_view bytes, Timeout timeout) {
  const auto deadline = deadline_of(timeout);
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return std::unexpected(os_error(errno, "cannot write to the local socket"));
    if (auto ok = wait_for(POLLOUT, deadline, timeout.has_value()); !ok) return ok;
  }
  return {};
}

Result<std::optional<std::string>> LocalStream::read_line(Timeout timeout, std::size_t max_bytes) {
  const auto deadline = deadline_of(timeout);
  std::size_t scanned = 0;
  char chunk[8192];
  for (;;) {
    auto nl = buffer_.find('\n', scanned);
    if (nl != std::string::npos) {
      if (nl + 1 > max_bytes)
        return std::unexpected(refusal(fmt::format("line longer than {} bytes", max_bytes), EMSGSIZE));
      std::string line = buffer_.substr(0, nl + 1);
      buffer_.erase(0, nl + 1);
      return line;
    }
    scanned = buffer_.size();
    if (buffer_.size() > max_bytes)
      return std::unexpected(refusal(fmt::format("line longer than {} bytes", max_bytes), EMSGSIZE));
    ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      if (buffer_.empty()) return std::optional<std::string>{};
      std::string line = std::move(buffer_);
      buffer_.clear();
      return line;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return std::unexpected(os_error(errno, "cannot read from the local socket"));
    if (auto ok = wait_for(POLLIN, deadline, timeout.has_value()); !ok) return std::unexpected(ok.error());
  }
}

Result<std::size_t> LocalStream::read_some(std::span<char> out, Timeout timeout) {
  if (out.empty()) return std::size_t{0};
  if (!buffer_.empty()) {
    std::size_t n = std::min(out.size(), buffer_.size());
    std::memcpy(out.data(), buffer_.data(), n);
    buffer_.erase(0, n);
    return n;
  }
  const auto deadline = deadline_of(timeout);
  for (;;) {
    ssize_t n = ::recv(fd_.get(), out.data(), out.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return std::unexpected(os_error(errno, "cannot read from the local socket"));
    if (auto ok = wait_for(POLLIN, deadline, timeout.has_value()); !ok) return std::unexpected(ok.error());
  }
}

void LocalStream::shutdown_write() { ::shutdown(fd_.get(), SHUT_WR); }

void LocalStream::interrupt() { ::shutdown(fd_.get(), SHUT_RDWR); }

Result<LocalStream> connect_pipe(std::string_view pipe_name, const ConnectOptions& opts) {
  auto file = socket_fs_path(pipe_name);
  if (!file) return std::unexpected(file.error());
  return LocalStream::connect(*file, opts);
}

}  // namespace vuk::platform
