#pragma once
// The process-wide limit on dispatches in progress: a counting semaphore whose waiters park
// as completion handlers, so waiting for a permit never blocks a thread.

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>

#include <functional>
#include <boost/asio/awaitable.hpp>

namespace vukd {

class DispatchPermits {
 public:
  // A held permit; given back when it is destroyed (wherever it has been moved to).
  class Permit {
   public:
    Permit() = default;
    explicit Permit(DispatchPermits* owner) : owner_(owner) {}
    Permit(Permit&& o) noexcept : owner_(o.owner_) { o.owner_ = nullptr; }
    Permit& operator=(Permit&& o) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { reset(); }
    void reset();
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    DispatchPermits* owner_ = nullptr;
  };

  explicit DispatchPermits(std::size_t capacity);

  // Waits (asynchronously, first come first served) for a permit.
  boost::asio::awaitable<Permit> acquire();
  // A permit when one is free at once.
  Permit try_acquire();

  std::size_t available() const { return available_.load(std::memory_order_relaxed); }
  std::size_t capacity() const { return capacity_; }

 private:
  void release();

  const std::size_t capacity_;
  std::mutex mu_;
  std::size_t free_;
  std::atomic<std::size_t> available_;
  // Each waiter resumes its task on that task's own executor.
  std::deque<std::move_only_function<void()>> waiters_;
};

// The 128 permits shared by every connection of the process.
inline constexpr std::size_t kDispatchPermitCount = 128;
DispatchPermits& dispatch_permits();

}  // namespace vukd
