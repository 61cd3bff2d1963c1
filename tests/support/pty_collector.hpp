#pragma once
// Collects what a program writes to a pty, on a thread of its own, so that a test can wait for
// text or for the end of output with a deadline.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/pty.hpp"

namespace vuk::test {

using vuk::platform::Pty;

class Collector {
 public:
  explicit Collector(std::shared_ptr<Pty> pty) : pty_(std::move(pty)) {
    thread_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        auto r = pty_->read(buf);
        std::lock_guard lock(m_);
        if (r.count > 0) {
          text_.append(buf, r.count);
        } else {
          ended_ = true;
          err_ = r.err;
          cv_.notify_all();
          return;
        }
        cv_.notify_all();
      }
    });
  }
  ~Collector() {
    pty_->close(std::chrono::milliseconds(0));
    thread_.join();
  }
  bool wait_for_text(const std::string& needle,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return wait_until([&](const std::string& t) { return t.find(needle) != std::string::npos; },
                      limit);
  }
  // Waits until the condition holds for everything read so far.
  template <class F>
  bool wait_until(F f, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return f(text_); });
  }
  bool wait_for_end(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return ended_; });
  }
  std::string text() {
    std::lock_guard lock(m_);
    return text_;
  }
  int err() {
    std::lock_guard lock(m_);
    return err_;
  }

 private:
  std::shared_ptr<Pty> pty_;
  std::mutex m_;
  std::condition_variable cv_;
  std::string text_;
  bool ended_ = false;
  int err_ = 0;
  std::thread thread_;
};

}  // namespace vuk::test
