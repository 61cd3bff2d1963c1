#pragma once
// Watches the dispatch permits: when none has been free for about 30 seconds the owner is
// told once ("dispatch.saturated"), and again when one comes back ("dispatch.recovered").

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace vukd {

struct Daemon;
class DispatchPermits;

inline constexpr std::uint64_t kSaturationCheckSecs = 5;

// The monitor's state between checks.
class SaturationMonitor {
 public:
  explicit SaturationMonitor(std::uint64_t inflight_max) : inflight_max_(inflight_max) {}

  struct Report {
    std::string event;        // "dispatch.saturated" or "dispatch.recovered"
    nlohmann::json payload;
    std::string note;         // saturated only: the feed item's body
  };

  // One check with the number of free permits; gives the report to make, if any.
  std::optional<Report> check(std::size_t available);

  std::uint64_t saturated_secs() const { return saturated_secs_; }

 private:
  std::uint64_t inflight_max_;
  std::uint64_t saturated_secs_ = 0;
  bool reported_ = false;
};

// The note of a saturation report.
std::string saturation_note(std::uint64_t secs, std::uint64_t permits);

// The monitor task: a check every 5 seconds, the first at once.
boost::asio::awaitable<void> watch_dispatch_saturation(std::shared_ptr<Daemon> daemon);

}  // namespace vukd
