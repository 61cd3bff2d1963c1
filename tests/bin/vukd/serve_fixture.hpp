#pragma once
// Serves connections in-process on socket pairs, with a daemon state in a temporary folder,
// so the connection loop can be driven with a test's own dispatcher and limits.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include "connection.hpp"
#include "state.hpp"
#include "support/test_env.hpp"

namespace vukd::test {

// The client end of one in-process connection.
class PairClient {
 public:
  explicit PairClient(int fd) : fd_(fd) {}
  PairClient(PairClient&& o) noexcept : fd_(o.fd_), buf_(std::move(o.buf_)) { o.fd_ = -1; }
  ~PairClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  void send(const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::write(fd_, s.data() + off, s.size() - off);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }
  // The next line (without "\n"), or nothing at end of stream or after the time-out.
  std::optional<std::string> line(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string out = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return out;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char tmp[65536];
      ssize_t n = ::read(fd_, tmp, sizeof tmp);
      if (n <= 0) return std::nullopt;
      buf_.append(tmp, static_cast<std::size_t>(n));
    }
  }
  nlohmann::json json(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto l = line(timeout);
    if (!l) throw std::runtime_error("no line");
    return nlohmann::json::parse(*l);
  }
  // Reads and drops everything until the server closes; false when it stays open past the limit.
  bool drained_to_close(std::chrono::milliseconds timeout, std::size_t* bytes = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t total = buf_.size();
    buf_.clear();
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char tmp[65536];
      ssize_t n = ::read(fd_, tmp, sizeof tmp);
      if (n <= 0) {
        if (bytes) *bytes = total;
        return true;
      }
      total += static_cast<std::size_t>(n);
    }
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string buf_;
};

class ServeFixture {
 public:
  ServeFixture() : work_(boost::asio::make_work_guard(io_)) {
    daemon = std::make_shared<Daemon>("\\\\.\\pipe\\vuk", dir.path());
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~ServeFixture() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  // A new connection served with `ctx` (its daemon is filled in when empty).
  PairClient connect(ConnectionContext ctx) {
    if (!ctx.daemon) ctx.daemon = daemon;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
    Stream s(boost::asio::make_strand(io_));
    s.assign(boost::asio::local::stream_protocol(), sv[0]);
    auto ex = s.get_executor();
    boost::asio::co_spawn(ex, serve_connection(std::move(ctx), std::move(s)), boost::asio::detached);
    return PairClient(sv[1]);
  }

  vuk::test::TempDir dir;
  std::shared_ptr<Daemon> daemon;

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace vukd::test
