#include "saturation.hpp"

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "permits.hpp"
#include "state.hpp"

namespace vukd {

namespace asio = boost::asio;

std::string saturation_note(std::uint64_t secs, std::uint64_t permits) {
  return fmt::format(
      "데몬 RPC 입장 게이트가 {}초째 포화(동시 실행 {}건 전부 점유)다 — ping 은 응답하지만 키 입력·훅·CLI "
      "요청이 대기 중이다. 멈춘 요청(느린 파일시스템 경로 등)을 의심하라.",
      secs, permits);
}

std::optional<SaturationMonitor::Report> SaturationMonitor::check(std::size_t available) {
  if (available > 0) {
    saturated_secs_ = 0;
    if (!reported_) return std::nullopt;
    reported_ = false;
    return Report{"dispatch.recovered", {{"inflight_max", inflight_max_}, {"available", available}}, {}};
  }
  saturated_secs_ = saturated_secs_ > UINT64_MAX - kSaturationCheckSecs ? UINT64_MAX
                                                                        : saturated_secs_ + kSaturationCheckSecs;
  if (reported_ || saturated_secs_ <= 29) return std::nullopt;
  reported_ = true;
  std::string note = saturation_note(saturated_secs_, inflight_max_);
  return Report{"dispatch.saturated",
                {{"inflight_max", inflight_max_}, {"saturated_secs", saturated_secs_}, {"note", note}},
                note};
}

asio::awaitable<void> watch_dispatch_saturation(std::shared_ptr<Daemon> daemon) {
  auto& permits = dispatch_permits();
  SaturationMonitor monitor(permits.capacity());
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    next += std::chrono::seconds(kSaturationCheckSecs);
    if (auto report = monitor.check(permits.available())) {
      daemon->events.emit_event(report->event, "system", std::nullopt, report->payload);
      // The owner's feed item ("데몬 요청 처리 포화", kind "error") joins here once the feed exists.
    }
  }
}

}  // namespace vukd
