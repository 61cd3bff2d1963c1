#pragma once
// `surface.wait_for` on the connection: looks at the pane's new lines every 300 ms until one
// matches the pattern, the pane's process ends, or the time runs out; one reply either way.

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "dispatch.hpp"

namespace vukd {

struct Daemon;

inline constexpr std::uint64_t kWaitForDefaultSecs = 120;
inline constexpr std::uint64_t kWaitForMaxSecs = 600;

// The reply: {"matched": true, "line", "line_no", "next_cursor"}, {"matched": false, "reason":
// "surface_exited" | "timeout", "next_cursor"}, or the error not_found "surface <id> closed".
boost::asio::awaitable<nlohmann::json> wait_for_pattern(std::shared_ptr<Daemon> daemon, WaitFor order);

// One look at the pane (steps of one round): the match, or the new cursor.
struct WaitLook {
  std::optional<std::pair<std::string, std::uint64_t>> match;  // line and its number
  std::uint64_t cursor = 0;
};
WaitLook look_for_pattern(class PaneLines& lines, const vuk::Regex& pattern, std::uint64_t cursor);

}  // namespace vukd
