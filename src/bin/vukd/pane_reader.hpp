#pragma once
// The pane's reader thread: the only consumer of the pane's output. For every chunk it keeps
// the screen copy current, answers the program's cursor-position queries from it (nothing else
// would: there is no real terminal behind the pty), broadcasts the chunk, publishes terminal
// notifications, and hands the chunk's lines on (health rules, transcript). When the output
// ends it marks the pane exited and lets the owner settle the seat.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pane.hpp"

namespace vukd {

inline constexpr std::size_t kReadBufferSize = 16'384;
inline constexpr std::size_t kOscBufferLimit = 131'072;
inline constexpr auto kCursorReplyWait = std::chrono::milliseconds(250);
inline constexpr auto kNotifyMuteAfterInjection = std::chrono::milliseconds(1'500);

// Counts the cursor-position queries (ESC "[6n") in carry + chunk; the carry becomes the last
// three bytes, so that a query split across chunks is counted once.
std::size_t count_dsr_queries(std::string& carry, std::string_view chunk);

// A terminal notification: title (possibly empty) and body.
struct OscNotification {
  std::string title;
  std::string body;
  bool operator==(const OscNotification&) const = default;
};

// Cuts the complete notifications (OSC 9, 99 and 777) out of the buffer, leaving an incomplete
// sequence (or a final ESC) at its start.
std::vector<OscNotification> take_osc_notifications(std::string& buffer);

// What the reader hands to the pane's owner.
struct PaneReaderHooks {
  // The complete lines of one chunk, and whether the chunk belongs to a repaint.
  std::function<void(const std::vector<std::string>& lines, bool repaint)> on_lines;
  // A notification to publish (title already filled in, muting already applied).
  std::function<void(const OscNotification&)> on_notify;
  // The screen copy failed on a chunk and was rebuilt.
  std::function<void()> on_parser_panic;
  // The output ended and the pane is marked exited.
  std::function<void()> on_end;
};

// Starts the reader thread (detached; it ends by itself when the output ends).
void start_pane_reader(std::shared_ptr<Pane> pane, PaneReaderHooks hooks, bool debug);

// One chunk through the reader's steps (for tests and for the thread itself); `carry` is the
// cursor-query carry.
void reader_process_chunk(Pane& pane, const PaneReaderHooks& hooks, std::string_view chunk,
                          std::string& carry, bool debug);

}  // namespace vukd
