#include "wait_for.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "state.hpp"
#include "surfaces.hpp"
#include "wire.hpp"

namespace vukd {

namespace asio = boost::asio;

namespace {
constexpr auto kWaitPoll = std::chrono::milliseconds(300);
}

WaitLook look_for_pattern(PaneLines& lines, const vuk::Regex& pattern, std::uint64_t cursor) {
  auto slice = lines.from_line(cursor, PaneLines::kRingLines);
  auto masked = lines.masked_ranges();
  WaitLook out;
  for (std::size_t i = 0; i < slice.lines.size(); ++i) {
    const std::uint64_t n = slice.start + i;
    if (line_masked(masked, n)) continue;
    if (pattern.search(slice.lines[i])) {
      out.match = std::make_pair(slice.lines[i], n);
      break;
    }
  }
  out.cursor = slice.start + slice.lines.size();
  return out;
}

asio::awaitable<nlohmann::json> wait_for_pattern(std::shared_ptr<Daemon> daemon, WaitFor order) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(order.timeout_secs);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::uint64_t cursor = order.start_line;
  for (;;) {
    auto surface = get_surface(*daemon, order.surface_id);
    if (!surface)
      co_return vuk::wire::rpc_error(order.id, "not_found", fmt::format("surface {} closed", order.surface_id));
    auto look = look_for_pattern(surface->pane->lines, *order.pattern, cursor);
    cursor = look.cursor;
    if (look.match)
      co_return vuk::wire::rpc_ok(order.id, {{"matched", true},
                                             {"line", look.match->first},
                                             {"line_no", look.match->second},
                                             {"next_cursor", look.match->second + 1}});
    if (surface->pane->exited.load())
      co_return vuk::wire::rpc_ok(order.id,
                                  {{"matched", false}, {"reason", "surface_exited"}, {"next_cursor", cursor}});
    if (std::chrono::steady_clock::now() >= deadline) break;
    surface.reset();
    timer.expires_after(kWaitPoll);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  co_return vuk::wire::rpc_ok(order.id, {{"matched", false}, {"reason", "timeout"}, {"next_cursor", cursor}});
}

}  // namespace vukd
