#pragma once
// Helpers for the application's tests: a scripted daemon on a Unix socket, a runtime that runs
// coroutines to completion, and an event sink that records what the pages would receive.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_handle.hpp"

namespace vuk_app::test {

// A daemon stand-in: accepts connections on a socket path and runs the script on each one, on
// a thread of its own.
class FakeDaemon {
 public:
  using Script = std::function<void(int fd, int index)>;

  FakeDaemon(std::string path, Script script) : path_(std::move(path)), script_(std::move(script)) {
    ::unlink(path_.c_str());
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.data(), path_.size());
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listen_fd_, 16) != 0) {
      throw std::runtime_error("fake daemon cannot listen on " + path_);
    }
    acceptor_ = std::thread([this] {
      for (int index = 0;; ++index) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        connections_++;
        std::lock_guard lock(mutex_);
        open_fds_.insert(fd);
        workers_.emplace_back([this, fd, index] {
          script_(fd, index);
          std::lock_guard lock(mutex_);
          open_fds_.erase(fd);
          ::close(fd);
        });
      }
    });
  }

  ~FakeDaemon() { stop(); }

  // Stops accepting, removes the socket file and ends every connection (as a killed daemon).
  void stop() {
    if (listen_fd_ < 0) return;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    listen_fd_ = -1;
    acceptor_.join();
    ::unlink(path_.c_str());
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
      workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
  }

  int connections() const { return connections_.load(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  Script script_;
  int listen_fd_ = -1;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::set<int> open_fds_;
  std::atomic<int> connections_{0};
};

// One line from the fd (without its line feed), or nothing at the end of the stream.
inline std::optional<std::string> read_line(int fd) {
  std::string line;
  char c;
  for (;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') return line;
    line.push_back(c);
  }
}

inline void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Blocks until the peer closes the connection.
inline void wait_for_close(int fd) {
  char buf[256];
  while (::read(fd, buf, sizeof(buf)) > 0) {
  }
}

// A runtime of a few threads for the code under test.
class Runtime {
 public:
  Runtime() : work_(boost::asio::make_work_guard(io_)) {
    for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Runtime() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  boost::asio::io_context& io() { return io_; }

  // Runs the coroutine on the runtime and waits for its end.
  void run(boost::asio::awaitable<void> aw) {
    std::promise<void> done;
    auto fut = done.get_future();
    boost::asio::co_spawn(io_, std::move(aw), [&done](std::exception_ptr e) {
      if (e) done.set_exception(e);
      else done.set_value();
    });
    fut.get();
  }

  // Runs the coroutine on the runtime and waits for its value.
  template <class T>
  T run(boost::asio::awaitable<T> aw) {
    std::promise<T> done;
    auto fut = done.get_future();
    boost::asio::co_spawn(io_, std::move(aw), [&done](std::exception_ptr e, T value) {
      if (e) done.set_exception(e);
      else done.set_value(std::move(value));
    });
    return fut.get();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// Records every emitted event.
class RecordingSink : public EventSink {
 public:
  struct Event {
    std::string name;
    json payload;
  };
  void emit(std::string_view event, const json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
    cv_.notify_all();
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> named(const std::string& name) {
    std::vector<Event> out;
    for (auto& e : events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  // Waits until `pred` holds over the recorded events, or the time runs out.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& pred,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return pred(events_); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

inline std::size_t count_named(const std::vector<RecordingSink::Event>& events, const std::string& name) {
  std::size_t n = 0;
  for (auto& e : events) n += e.name == name;
  return n;
}

// Waits for a condition by polling, up to the limit.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

}  // namespace vuk_app::test
