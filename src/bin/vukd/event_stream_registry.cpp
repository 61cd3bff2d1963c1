#include "event_stream_registry.hpp"

namespace vukd {

std::uint64_t EventStreamRegistry::open(std::uint64_t written) {
  std::lock_guard lk(mu_);
  auto id = next_++;
  written_[id] = written;
  return id;
}

void EventStreamRegistry::advance(std::uint64_t stream, std::uint64_t written) {
  {
    std::lock_guard lk(mu_);
    auto it = written_.find(stream);
    if (it == written_.end() || it->second >= written) return;
    it->second = written;
  }
  cv_.notify_all();
}

void EventStreamRegistry::close(std::uint64_t stream) {
  {
    std::lock_guard lk(mu_);
    written_.erase(stream);
  }
  cv_.notify_all();
}

bool EventStreamRegistry::wait_caught_up(std::uint64_t seq, std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, limit, [&] {
    for (const auto& [id, written] : written_)
      if (written < seq) return false;
    return true;
  });
}

}  // namespace vukd
