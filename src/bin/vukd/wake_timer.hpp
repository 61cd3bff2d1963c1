#pragma once
// A timer that a notification from any thread cancels, so that a task of a connection waiting
// on it wakes at once: the event stream and the attach stream wait this way for their
// receivers. The task sets `waiting` before it waits and clears it after.

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <functional>
#include <memory>

namespace vukd {

struct WakeTimer {
  template <class Executor>
  explicit WakeTimer(const Executor& ex)
      : timer(std::make_shared<boost::asio::steady_timer>(ex)), waiting(std::make_shared<std::atomic<bool>>(false)) {}

  // The callback to hand to a receiver: posts the cancel onto the timer's executor, and only
  // while the task waits.
  std::function<void()> notifier() const {
    return [weak = std::weak_ptr<boost::asio::steady_timer>(timer), waiting = waiting,
            ex = timer->get_executor()] {
      if (!waiting->exchange(false)) return;
      boost::asio::post(ex, [weak] {
        if (auto t = weak.lock()) t->cancel();
      });
    };
  }

  std::shared_ptr<boost::asio::steady_timer> timer;
  std::shared_ptr<std::atomic<bool>> waiting;
};

}  // namespace vukd
