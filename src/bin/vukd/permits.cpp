#include "permits.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vukd {

namespace asio = boost::asio;

DispatchPermits::Permit& DispatchPermits::Permit::operator=(Permit&& o) noexcept {
  if (this != &o) {
    reset();
    owner_ = o.owner_;
    o.owner_ = nullptr;
  }
  return *this;
}

void DispatchPermits::Permit::reset() {
  if (owner_) {
    auto* owner = owner_;
    owner_ = nullptr;
    owner->release();
  }
}

DispatchPermits::DispatchPermits(std::size_t capacity)
    : capacity_(capacity), free_(capacity), available_(capacity) {}

DispatchPermits::Permit DispatchPermits::try_acquire() {
  std::lock_guard lk(mu_);
  if (free_ == 0) return Permit();
  --free_;
  available_.store(free_, std::memory_order_relaxed);
  return Permit(this);
}

asio::awaitable<DispatchPermits::Permit> DispatchPermits::acquire() {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        std::unique_lock lk(mu_);
        if (free_ > 0) {
          --free_;
          available_.store(free_, std::memory_order_relaxed);
          lk.unlock();
          asio::post(std::move(handler));
          return;
        }
        waiters_.emplace_back([h = std::move(handler)]() mutable { asio::post(std::move(h)); });
      },
      asio::use_awaitable);
  co_return Permit(this);
}

void DispatchPermits::release() {
  std::unique_lock lk(mu_);
  if (!waiters_.empty()) {
    // The permit passes straight to the longest waiter; the free count does not change.
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    lk.unlock();
    next();
    return;
  }
  ++free_;
  available_.store(free_, std::memory_order_relaxed);
}

DispatchPermits& dispatch_permits() {
  static DispatchPermits permits(kDispatchPermitCount);
  return permits;
}

}  // namespace vukd
