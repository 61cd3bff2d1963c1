#include "event_stream.hpp"

#include <atomic>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "state.hpp"
#include "wake_timer.hpp"

namespace vukd {

namespace asio = boost::asio;

std::optional<std::uint64_t> read_after_seq(const nlohmann::json& params) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find("after_seq");
  if (it == params.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    auto v = it->get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
    return std::nullopt;
  }
  if (!it->is_string()) return std::nullopt;
  std::string_view t = it->get_ref<const std::string&>();
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

namespace {

std::vector<std::string> text_list(const nlohmann::json& params, const char* key) {
  std::vector<std::string> out;
  if (!params.is_object()) return out;
  auto it = params.find(key);
  if (it == params.end() || !it->is_array()) return out;
  for (const auto& e : *it)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

bool listed(const nlohmann::json& event, const char* key, const std::vector<std::string>& list) {
  if (list.empty()) return true;
  std::string value;
  if (auto it = event.find(key); it != event.end() && it->is_string()) value = it->get<std::string>();
  for (const auto& l : list)
    if (l == value) return true;
  return false;
}

std::uint64_t event_seq(const nlohmann::json& event) {
  auto it = event.find("seq");
  if (it == event.end() || !it->is_number_unsigned()) return 0;
  return it->get<std::uint64_t>();
}

nlohmann::json error_frame(const char* code, std::string message) {
  return {{"type", "error"}, {"ok", false}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

}  // namespace

std::uint64_t last_lost_seq(std::optional<std::uint64_t> oldest, std::uint64_t latest) {
  if (oldest) return *oldest == 0 ? 0 : *oldest - 1;
  return latest;
}

bool event_matches_filter(const nlohmann::json& event, const std::vector<std::string>& names,
                          const std::vector<std::string>& categories) {
  return listed(event, "name", names) && listed(event, "category", categories);
}

EventStream events_stream_outcome(Daemon& daemon, const nlohmann::json& params) {
  EventStream order;
  order.after_seq = read_after_seq(params);
  order.names = text_list(params, "names");
  order.categories = text_list(params, "categories");
  auto [oldest, latest] = daemon.events.ring_seq_bounds();
  const bool gap = order.after_seq && last_lost_seq(oldest, latest) > *order.after_seq;
  order.ack = {
      {"type", "ack"},
      {"ok", true},
      {"latest_seq", latest},
      {"heartbeat_interval_seconds", kHeartbeatSecs},
      {"resume",
       {{"after_seq", order.after_seq ? nlohmann::json(*order.after_seq) : nlohmann::json(nullptr)},
        {"oldest_seq", oldest ? nlohmann::json(*oldest) : nlohmann::json(nullptr)},
        {"latest_seq", latest},
        {"next_seq", latest + 1},
        {"gap", gap}}},
  };
  return order;
}

asio::awaitable<void> stream_events(Stream& stream, std::shared_ptr<Daemon> daemon, EventStream order,
                                    std::chrono::milliseconds heartbeat) {
  auto& bus = daemon->events;
  // Subscribe before reading the ring, so nothing emitted during the replay is missed.
  auto receiver = bus.subscribe();
  // The receiver wakes this task from whatever thread emits; the wake-up runs on the
  // connection's strand, where it cancels the wait.
  WakeTimer wake(stream.get_executor());
  receiver->set_notify(wake.notifier());
  auto& timer = wake.timer;
  auto& waiting = wake.waiting;

  const std::uint64_t latest = bus.latest_seq();
  order.ack["latest_seq"] = latest;
  if (order.ack.contains("resume") && order.ack["resume"].is_object()) {
    order.ack["resume"]["latest_seq"] = latest;
    order.ack["resume"]["next_seq"] = latest + 1;
  }
  std::uint64_t last_seq = order.after_seq.value_or(0);
  const auto registration = daemon->streams.open(std::max(last_seq, latest));
  struct Unregister {
    EventStreamRegistry& r;
    std::uint64_t id;
    ~Unregister() { r.close(id); }
  } unregister{daemon->streams, registration};

  if (co_await write_frame_line(stream, order.ack)) co_return;

  if (order.after_seq) {
    const std::uint64_t after = *order.after_seq;
    auto [oldest, newest] = bus.ring_seq_bounds();
    const std::uint64_t lost = last_lost_seq(oldest, newest);
    if (lost > after) {
      auto frame = error_frame("replay_gap", fmt::format("events {}..={} no longer available (ring evicted or "
                                                         "daemon restarted)",
                                                         after + 1, lost));
      if (co_await write_frame_line(stream, frame)) co_return;
    }
    for (const auto& event : bus.events_since(after)) {
      if (auto it = event.find("seq"); it != event.end() && it->is_number_unsigned()) last_seq = it->get<std::uint64_t>();
      if (event_matches_filter(event, order.names, order.categories))
        if (co_await write_frame_line(stream, event)) co_return;
    }
  }

  auto next_heartbeat = std::chrono::steady_clock::now() + heartbeat;
  for (;;) {
    // A due heartbeat goes first, so a steady flow of events never holds it back.
    if (std::chrono::steady_clock::now() >= next_heartbeat) {
      next_heartbeat += heartbeat;
      nlohmann::json beat = {{"type", "heartbeat"}, {"latest_seq", bus.latest_seq()}};
      if (co_await write_frame_line(stream, beat)) co_return;
      continue;
    }
    auto item = receiver->try_next();
    if (!item) {
      waiting->store(true);
      // An event that arrived between the empty receive and now is taken at once.
      item = receiver->try_next();
      if (!item) {
        timer->expires_at(next_heartbeat);
        co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
        waiting->store(false);
        continue;
      }
      waiting->store(false);
    }
    if (auto* lagged = std::get_if<EventSubscription::Lagged>(&*item)) {
      auto frame = error_frame("slow_consumer", fmt::format("dropped {} events", lagged->missed));
      if (co_await write_frame_line(stream, frame)) co_return;
      continue;
    }
    const auto& event = std::get<DaemonEvent>(*item);
    const std::uint64_t seq = event_seq(event);
    if (seq > last_seq) {
      last_seq = seq;
      if (event_matches_filter(event, order.names, order.categories))
        if (co_await write_frame_line(stream, event)) co_return;
    }
    daemon->streams.advance(registration, seq);
  }
}

}  // namespace vukd
