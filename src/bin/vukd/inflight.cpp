#include "inflight.hpp"

#include <algorithm>

namespace vukd {

InflightGuard& InflightGuard::operator=(InflightGuard&& o) noexcept {
  if (this != &o) {
    release();
    shared_ = std::move(o.shared_);
    it_ = o.it_;
  }
  return *this;
}

InflightGuard::~InflightGuard() { release(); }

void InflightGuard::release() {
  if (!shared_) return;
  {
    std::lock_guard lk(shared_->mu);
    shared_->entries.erase(it_);
  }
  shared_.reset();
}

InflightRequests::InflightRequests() : shared_(std::make_shared<InflightGuard::Shared>()) {}

InflightGuard InflightRequests::add(std::chrono::steady_clock::time_point at) {
  std::lock_guard lk(shared_->mu);
  auto it = shared_->entries.insert(shared_->entries.end(), at);
  return InflightGuard(shared_, it);
}

std::optional<std::chrono::steady_clock::time_point> InflightRequests::oldest() const {
  std::lock_guard lk(shared_->mu);
  if (shared_->entries.empty()) return std::nullopt;
  return *std::min_element(shared_->entries.begin(), shared_->entries.end());
}

std::size_t InflightRequests::size() const {
  std::lock_guard lk(shared_->mu);
  return shared_->entries.size();
}

}  // namespace vukd
