#pragma once
// A small scripted stand-in for the daemon's socket: it accepts connections on a socket file,
// reads each request line, records it, and lets the test's script answer (one canned reply,
// chunks, a stream of frames, silence, or a close without a reply).

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vuk::test {

class ScriptedDaemon {
 public:
  // The script gets the connection and the request line (without its line feed); the
  // connection is closed when the script returns.
  using Script = std::function<void(int fd, const std::string& request)>;

  ScriptedDaemon(std::filesystem::path socket_file, Script script)
      : path_(std::move(socket_file)), script_(std::move(script)) {
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0)
      throw std::runtime_error("cannot listen on " + path_.string());
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    thread_ = std::thread([this] { serve(); });
  }

  ~ScriptedDaemon() {
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
    for (auto& t : workers_) t.join();
    ::close(listen_fd_);
    ::close(stop_[0]);
    ::close(stop_[1]);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }

  std::vector<std::string> requests() const {
    std::lock_guard lk(mu_);
    return requests_;
  }

  // Waits until `n` requests have come (or the time passes).
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return requests_.size() >= n; });
  }

  // Answers one line; useful inside scripts.
  static void send(int fd, const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }

  // Blocks until the peer closes the connection (at most 30 s).
  static void wait_for_close(int fd) {
    pollfd p{fd, POLLIN, 0};
    char buf[256];
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (::poll(&p, 1, 100) <= 0) continue;
      if (::read(fd, buf, sizeof buf) <= 0) return;
    }
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      workers_.emplace_back([this, fd] {
        std::string line;
        char c;
        while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
        {
          std::lock_guard lk(mu_);
          requests_.push_back(line);
        }
        cv_.notify_all();
        script_(fd, line);
        ::close(fd);
      });
    }
  }

  std::filesystem::path path_;
  Script script_;
  int listen_fd_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::vector<std::thread> workers_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> requests_;
};

// A script that answers every request with the same line.
inline ScriptedDaemon::Script reply_with(std::string line) {
  return [line = std::move(line)](int fd, const std::string&) { ScriptedDaemon::send(fd, line + "\n"); };
}

}  // namespace vuk::test
