#include "attach.hpp"

#include <atomic>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "state.hpp"
#include "surfaces.hpp"
#include "wake_timer.hpp"

namespace vukd {

namespace asio = boost::asio;

namespace {
constexpr auto kFirstWriteLimit = std::chrono::seconds(5);
constexpr auto kLaterWriteLimit = std::chrono::seconds(1);
constexpr auto kAliveCheck = std::chrono::seconds(1);

bool still_registered(Daemon& daemon, const std::shared_ptr<Surface>& surface) {
  return get_surface(daemon, surface->id) == surface;
}
}  // namespace

asio::awaitable<bool> send_attach_chunk(Stream& stream, Daemon& daemon, const std::shared_ptr<Surface>& surface,
                                        std::string_view bytes) {
  asio::steady_timer timer(stream.get_executor());
  std::size_t offset = 0;
  auto limit = std::chrono::steady_clock::duration(kFirstWriteLimit);
  while (offset < bytes.size()) {
    auto fired = std::make_shared<bool>(false);
    timer.expires_after(limit);
    timer.async_wait([&stream, fired](boost::system::error_code ec) {
      if (ec) return;
      *fired = true;
      boost::system::error_code ignored;
      stream.cancel(ignored);
    });
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes.data() + offset, bytes.size() - offset),
                                              asio::as_tuple(asio::use_awaitable));
    timer.cancel();
    offset += n;
    if (!ec) break;
    if (!*fired) co_return false;
    if (surface->pane->exited.load() || !still_registered(daemon, surface)) co_return false;
    limit = kLaterWriteLimit;
  }
  co_return true;
}

asio::awaitable<void> stream_attach(Stream& stream, std::shared_ptr<Daemon> daemon, Attach order) {
  auto surface = get_surface(*daemon, order.surface_id);
  if (!surface) {
    nlohmann::json frame = {{"type", "ack"},
                            {"ok", false},
                            {"error",
                             {{"code", "not_found"}, {"message", fmt::format("surface {} closed", order.surface_id)}}}};
    co_await write_frame_line(stream, frame);
    co_return;
  }
  Pane& pane = *surface->pane;
  std::unique_ptr<OutputSubscription> receiver;
  std::string redraw;
  {
    // Under the reader's lock, so the chunks received afterwards continue where the redraw ends.
    std::lock_guard lk(pane.screen_mu);
    receiver = pane.output.subscribe();
    redraw = pane.screen.redraw();
  }
  WakeTimer wake(stream.get_executor());
  receiver->set_notify(wake.notifier());
  auto& timer = wake.timer;
  auto& waiting = wake.waiting;
  if (co_await write_frame_line(stream, order.ack)) co_return;
  if (!redraw.empty() && !co_await send_attach_chunk(stream, *daemon, surface, redraw)) co_return;
  for (;;) {
    auto item = receiver->try_next();
    if (!item) {
      waiting->store(true);
      item = receiver->try_next();
      if (!item) {
        timer->expires_after(kAliveCheck);
        auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
        waiting->store(false);
        if (!ec && (pane.exited.load() || !still_registered(*daemon, surface))) co_return;
        continue;
      }
      waiting->store(false);
    }
    if (std::holds_alternative<OutputSubscription::Closed>(*item)) co_return;
    if (std::holds_alternative<OutputSubscription::Lagged>(*item)) continue;  // lost chunks are not reported
    const auto& chunk = std::get<OutputChunk>(*item);
    if (!co_await send_attach_chunk(stream, *daemon, surface, *chunk)) co_return;
  }
}

}  // namespace vukd
