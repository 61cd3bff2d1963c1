#pragma once
// The daemon's event bus: the one channel for observable facts.
//
// `emit_event` gives each event the next sequence number, keeps it in a ring of the last 4,096
// events and hands it to every live subscriber. Sequence numbers only grow, across restarts too:
// the bus reserves them in blocks of 256 in its seq file (`event.seq` in the data folder), written
// through the atomic writer and flushed, so a crash never leaves a torn or stale reservation that
// would make numbers go back. One mutex guards the numbers and the ring, so events reach the ring
// and the subscribers in sequence order; `emit_event` may be called from any thread.
//
// An event (`DaemonEvent`) is a JSON object with exactly the members "category", "name",
// "payload", "seq", "surface_id" (null when none), "timestamp" and "type" ("event").

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vukd {

using DaemonEvent = nlohmann::json;

inline constexpr std::size_t kEventRingCapacity = 4096;
inline constexpr std::size_t kSubscriberCapacity = 1024;
inline constexpr std::uint64_t kSeqReserveBlock = 256;

// Reads a seq file: trimmed text, "+"? decimal digits fitting 64 bits; anything else gives 0.
std::uint64_t read_seq_file(const std::filesystem::path& path);

namespace detail {
struct SubscriberQueue;
}

// A live subscriber. It sees every event emitted after it was made, in sequence order. When it
// falls more than 1,024 events behind, the oldest undelivered ones are dropped and its next
// receive reports how many were lost.
class EventSubscription {
 public:
  struct Lagged {
    std::uint64_t missed = 0;
  };
  using Item = std::variant<DaemonEvent, Lagged>;

  explicit EventSubscription(std::shared_ptr<detail::SubscriberQueue> q) : q_(std::move(q)) {}

  // The next item without waiting, or nothing.
  std::optional<Item> try_next();
  // Waits up to `timeout` for the next item.
  std::optional<Item> next_for(std::chrono::milliseconds timeout);
  // Called after each event reaches this subscriber, outside the bus lock and on the emitting
  // thread (for example to wake an asynchronous task). It must not block, and since a call may
  // still run just after the subscription is dropped, it should hold only what stays valid
  // (weak pointers, executors).
  void set_notify(std::function<void()> notify);

 private:
  std::shared_ptr<detail::SubscriberQueue> q_;
};

class EventBus {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  // `seq_file`: where sequence numbers are reserved (nothing: numbers start at 0 every time).
  explicit EventBus(std::optional<std::filesystem::path> seq_file, WallClock clock = {});
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  // Records and broadcasts one event. Never fails towards the caller.
  void emit_event(std::string_view name, std::string_view category, std::optional<std::uint64_t> surface_id,
                  nlohmann::json payload);

  std::uint64_t latest_seq() const;
  // Ring events with "seq" greater than `after`, oldest first.
  std::vector<DaemonEvent> events_since(std::uint64_t after) const;
  // The oldest ring event's "seq" (nothing when the ring is empty) and the last issued number.
  std::pair<std::optional<std::uint64_t>, std::uint64_t> ring_seq_bounds() const;
  // The last n ring events, oldest first.
  std::vector<DaemonEvent> recent_events(std::size_t n) const;

  std::unique_ptr<EventSubscription> subscribe();

 private:
  std::optional<std::filesystem::path> seq_file_;
  WallClock clock_;
  mutable std::mutex mu_;
  std::uint64_t last_seq_ = 0;
  std::uint64_t reserved_ = 0;
  std::deque<DaemonEvent> ring_;
  std::vector<std::weak_ptr<detail::SubscriberQueue>> subscribers_;
};

// The bus of a daemon whose data folder is `data_dir` (seq file `event.seq` there).
std::unique_ptr<EventBus> new_event_bus(const std::filesystem::path& data_dir);

}  // namespace vukd
