#pragma once
// The registry of request lines still being handled: one arrival instant per line, added when
// the line is read and removed when its guard goes. The held-body expiry uses the oldest
// instant as its cut-off.

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace vukd {

class InflightRequests;

// Keeps one entry of the registry alive; dropping it removes exactly that entry.
class InflightGuard {
 public:
  InflightGuard() = default;
  InflightGuard(InflightGuard&&) noexcept = default;
  InflightGuard& operator=(InflightGuard&& o) noexcept;
  InflightGuard(const InflightGuard&) = delete;
  InflightGuard& operator=(const InflightGuard&) = delete;
  ~InflightGuard();
  // Removes the entry now (what destruction does).
  void release();

 private:
  friend class InflightRequests;
  struct Shared;
  InflightGuard(std::shared_ptr<Shared> shared, std::list<std::chrono::steady_clock::time_point>::iterator it)
      : shared_(std::move(shared)), it_(it) {}
  std::shared_ptr<Shared> shared_;
  std::list<std::chrono::steady_clock::time_point>::iterator it_{};
};

class InflightRequests {
 public:
  InflightRequests();
  // Registers a line that arrived at `at`.
  InflightGuard add(std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now());
  // The arrival instant of the oldest request still in progress.
  std::optional<std::chrono::steady_clock::time_point> oldest() const;
  std::size_t size() const;

 private:
  std::shared_ptr<InflightGuard::Shared> shared_;
};

struct InflightGuard::Shared {
  mutable std::mutex mu;
  // Entries in arrival order; a guard owns its iterator, so removal finds its own entry.
  std::list<std::chrono::steady_clock::time_point> entries;
};

}  // namespace vukd
