#pragma once
// The two channels of a pane: the broadcast of its raw output chunks (attach streams and other
// watchers subscribe; a subscriber that falls 256 chunks behind loses the oldest and is told how
// many) and the bounded channel of messages to the pane's writer thread (128 places; the only
// way to write into the pane).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vukd {

using OutputChunk = std::shared_ptr<const std::string>;

namespace detail {
struct OutputQueue;
}

class OutputSubscription {
 public:
  struct Lagged {
    std::uint64_t missed = 0;
  };
  struct Closed {};
  using Item = std::variant<OutputChunk, Lagged, Closed>;

  explicit OutputSubscription(std::shared_ptr<detail::OutputQueue> q) : q_(std::move(q)) {}
  ~OutputSubscription();
  OutputSubscription(const OutputSubscription&) = delete;
  OutputSubscription& operator=(const OutputSubscription&) = delete;

  // The next item without waiting, or nothing.
  std::optional<Item> try_next();
  // Waits up to `timeout` for the next item.
  std::optional<Item> next_for(std::chrono::milliseconds timeout);
  // Called after each chunk (and the close) reaches this subscriber; must not block.
  void set_notify(std::function<void()> notify);

 private:
  std::shared_ptr<detail::OutputQueue> q_;
};

class OutputChannel {
 public:
  static constexpr std::size_t kCapacity = 256;

  // Hands the chunk to every live subscriber; having none is no error.
  void send(OutputChunk chunk);
  // Subscribers made after the close see Closed at once.
  std::unique_ptr<OutputSubscription> subscribe();
  // No chunk follows; subscribers see Closed after what they hold.
  void close();

 private:
  std::mutex mu_;
  bool closed_ = false;
  std::vector<std::weak_ptr<detail::OutputQueue>> subs_;
};

// One message for the pane's writer: bytes to type as they are.
struct WriterMessage {
  std::string bytes;
};

class WriterChannel {
 public:
  static constexpr std::size_t kCapacity = 128;

  // Queues the message, waiting at most `limit` for a free place; false when the time ran out
  // or the channel is closed.
  bool send_within(WriterMessage msg, std::chrono::milliseconds limit);
  // The next message, waiting at most `limit`; nothing when none came or the channel closed.
  std::optional<WriterMessage> receive_within(std::chrono::milliseconds limit);
  void close();
  bool closed() const;
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<WriterMessage> q_;
  bool closed_ = false;
};

}  // namespace vukd
