#pragma once
// The bytes of every line the daemon writes on a client connection (replies and stream frames):
// the response size cap, then the self-check; a value that fails the self-check is still sent,
// in the plain form (compact JSON without "_flen"/"_pv"), and the failure is counted and
// reported on standard error at most once a minute.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "wire.hpp"

namespace vukd {

class ReplyEncoder {
 public:
  using Clock = std::chrono::steady_clock;
  // Seams for tests; the defaults read the monotonic clock, write to standard error and run the
  // real self-check.
  struct Hooks {
    std::function<Clock::time_point()> now;
    std::function<void(std::string_view)> report;
    // The self-check, given the value and its compact text.
    std::function<std::expected<std::string, vuk::wire::AbiVerifyFailure>(const nlohmann::json&, std::string_view)>
        verify;
  };

  ReplyEncoder();
  explicit ReplyEncoder(Hooks hooks);

  // One line ending in a line feed. Never fails.
  std::string encode(const nlohmann::json& value);

  std::uint64_t drift_total() const { return drift_total_.load(); }
  std::uint64_t float_inexact_total() const { return float_inexact_total_.load(); }

 private:
  void report_critical(const vuk::wire::AbiVerifyFailure& failure);

  Hooks hooks_;
  std::atomic<std::uint64_t> drift_total_{0};
  std::atomic<std::uint64_t> float_inexact_total_{0};
  std::atomic<std::uint64_t> suppressed_{0};
  std::mutex throttle_;
  std::optional<Clock::time_point> last_report_;
};

// The process-wide encoder shared by all connections.
ReplyEncoder& reply_encoder();

// reply_encoder().encode(value).
std::string encode_reply_line(const nlohmann::json& value);

// The two totals the daemon's identity request reports.
std::uint64_t abi_drift_total();
std::uint64_t abi_float_inexact_total();

}  // namespace vukd
