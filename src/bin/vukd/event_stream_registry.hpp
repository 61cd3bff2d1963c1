#pragma once
// How far each live event stream has written, so the orderly stop can let the streams
// deliver `daemon.stopping` before the process ends.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

namespace vukd {

class EventStreamRegistry {
 public:
  // A live stream; `written` is the highest sequence number it has dealt with.
  std::uint64_t open(std::uint64_t written);
  void advance(std::uint64_t stream, std::uint64_t written);
  void close(std::uint64_t stream);
  // Waits until every live stream has dealt with `seq` (or has ended), at most `limit`.
  // True when they all did.
  bool wait_caught_up(std::uint64_t seq, std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::uint64_t> written_;
};

}  // namespace vukd
