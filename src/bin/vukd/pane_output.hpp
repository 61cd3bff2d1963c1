#pragma once
// A pane's output as text lines: raw terminal output becomes plain lines (escape sequences held
// back whole across chunk boundaries, carriage returns starting a line over, lines capped in
// length), kept in a ring of the last 10,000 lines with a running line count, with the line
// ranges an agent printed while repainting its screen on request masked out for readers.
//
// The reader thread is the only writer (one chunk at a time); readers on other threads take
// the same locks. The line count is atomic so that waits can read it without a lock.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vukd {

using MonoClock = std::chrono::steady_clock;
using MonoTime = MonoClock::time_point;

// Line numbers [start, end).
struct LineRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const LineRange&) const = default;
};

// Wall-clock seconds since 1970 truncated to whole microseconds; 0 before 1970.
double epoch_secs_now();

bool line_masked(const std::vector<LineRange>& ranges, std::uint64_t line_no);

// How many leading bytes of `pending` can be turned into text now: an escape sequence that is
// still open at the end (within its last 128 bytes) and a character cut in half stay behind.
std::size_t output_cut(std::string_view pending);

class PaneLines {
 public:
  static constexpr std::size_t kRingLines = 10'000;
  static constexpr std::size_t kMaxLineBytes = 8'192;
  static constexpr std::size_t kMaxMaskedRanges = 64;

  struct Chunk {
    std::vector<std::string> lines;  // complete lines of this chunk, in order
    bool repaint = false;            // the chunk belongs to a repaint of old screen content
  };

  // Turns one chunk of output into lines and keeps them (masking them during a repaint).
  Chunk process(std::string_view bytes, MonoTime now);

  // The repaint window, as the repaint nudge drives it: opened with a deadline (the instants
  // cleared), then marked when the nudge has been carried out.
  void open_repaint_window(MonoTime deadline);
  void mark_repaint_nudged(MonoTime at);
  // True while the window is open at `now` (nothing is changed).
  bool repaint_due(MonoTime now) const;

  // Total number of complete lines since the pane started.
  std::uint64_t line_count() const { return count_.load(); }

  // A copy of lines from the ring.
  struct Slice {
    std::uint64_t total = 0;  // line count when copied
    std::uint64_t first = 0;  // number of the oldest line in the ring
    std::uint64_t start = 0;  // number of lines[0]
    std::vector<std::string> lines;
  };
  // Up to `max` lines from line `since` (moved up to the oldest kept line).
  Slice from_line(std::uint64_t since, std::size_t max) const;
  // The last `n` lines.
  Slice tail(std::size_t n) const;

  std::vector<LineRange> masked_ranges() const;

  // The lines to send to the transcript: trimmed, at least three characters, and not a repeat
  // of the last line recorded; remembers the last one. Nothing while the repaint window is open.
  std::vector<std::string> transcript_lines(const std::vector<std::string>& lines, MonoTime now);

 private:
  // The repaint rule at `now`; `touch` records the chunk as the window's last output. A window
  // past its limits is closed (when `close` allows).
  bool repaint_step(MonoTime now, bool touch, bool close);
  struct Repaint {
    std::optional<MonoTime> deadline;
    std::optional<MonoTime> nudged_at;
    std::optional<MonoTime> last_output;
    std::vector<LineRange> masked;
  };
  static bool repaint_open(const Repaint& r, MonoTime now);

  std::mutex output_mu_;
  std::string pending_;
  std::string current_;
  bool cr_ = false;

  mutable std::mutex lines_mu_;
  std::deque<std::string> ring_;
  std::atomic<std::uint64_t> count_{0};

  mutable std::mutex repaint_mu_;
  Repaint repaint_;

  std::mutex recorded_mu_;
  std::string last_recorded_;
};

}  // namespace vukd
