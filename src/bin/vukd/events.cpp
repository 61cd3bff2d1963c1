#include "events.hpp"

#include <fstream>
#include <string>

#include "atomic_write.hpp"
#include "decimal.hpp"
#include "utf8.hpp"

namespace vukd {

namespace detail {
struct SubscriberQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<DaemonEvent> items;
  std::uint64_t missed = 0;
  std::function<void()> notify;
};
}  // namespace detail

namespace {

std::optional<std::uint64_t> seq_of(const DaemonEvent& e) {
  auto it = e.find("seq");
  if (it == e.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

double timestamp_of(std::chrono::system_clock::time_point t) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  if (micros < 0) return 0.0;
  return static_cast<double>(micros) / 1e6;
}

}  // namespace

std::uint64_t read_seq_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  std::string text;
  char buf[4096];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    if (text.size() > (1u << 20)) return 0;  // no number is that long
  }
  if (in.bad()) return 0;
  return vuk::parse_u64_decimal(vuk::utf8::trim(text)).value_or(0);
}

// ---------------------------------------------------------------------------------------------

std::optional<EventSubscription::Item> EventSubscription::try_next() {
  std::lock_guard lock(q_->mu);
  if (q_->missed > 0) {
    Lagged l{q_->missed};
    q_->missed = 0;
    return Item{l};
  }
  if (q_->items.empty()) return std::nullopt;
  Item out{std::move(q_->items.front())};
  q_->items.pop_front();
  return out;
}

std::optional<EventSubscription::Item> EventSubscription::next_for(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(q_->mu);
    q_->cv.wait_for(lock, timeout, [&] { return q_->missed > 0 || !q_->items.empty(); });
  }
  return try_next();
}

void EventSubscription::set_notify(std::function<void()> notify) {
  std::lock_guard lock(q_->mu);
  q_->notify = std::move(notify);
}

// ---------------------------------------------------------------------------------------------

EventBus::EventBus(std::optional<std::filesystem::path> seq_file, WallClock clock)
    : seq_file_(std::move(seq_file)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
  if (seq_file_) last_seq_ = read_seq_file(*seq_file_);
  reserved_ = last_seq_;
}

void EventBus::emit_event(std::string_view name, std::string_view category, std::optional<std::uint64_t> surface_id,
                          nlohmann::json payload) {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lock(mu_);
    const std::uint64_t prev = last_seq_;
    const std::uint64_t seq = ++last_seq_;
    if (seq_file_ && seq > reserved_) {
      const std::uint64_t candidate = prev + kSeqReserveBlock;
      // Flushed before and after the rename: after a crash or power loss the file holds this
      // reservation or the previous one whole, so numbers never restart below issued ones.
      vuk::AtomicWriteOptions opts;
      opts.durable = true;
      if (vuk::write_atomic(*seq_file_, std::to_string(candidate), opts)) reserved_ = candidate;
    }
    DaemonEvent ev = nlohmann::json::object();
    ev["category"] = std::string(category);
    ev["name"] = std::string(name);
    ev["payload"] = std::move(payload);
    ev["seq"] = seq;
    ev["surface_id"] = surface_id ? nlohmann::json(*surface_id) : nlohmann::json(nullptr);
    ev["timestamp"] = timestamp_of(clock_());
    ev["type"] = "event";

    if (ring_.size() >= kEventRingCapacity) ring_.pop_front();
    ring_.push_back(ev);

    std::size_t live = 0;
    for (auto& weak : subscribers_) {
      auto q = weak.lock();
      if (!q) continue;
      subscribers_[live++] = weak;
      {
        std::lock_guard ql(q->mu);
        if (q->items.size() >= kSubscriberCapacity) {
          q->items.pop_front();
          ++q->missed;
        }
        q->items.push_back(ev);
        if (q->notify) wake.push_back(q->notify);
      }
      q->cv.notify_all();
    }
    subscribers_.resize(live);
  }
  for (auto& w : wake) w();
}

std::uint64_t EventBus::latest_seq() const {
  std::lock_guard lock(mu_);
  return last_seq_;
}

std::vector<DaemonEvent> EventBus::events_since(std::uint64_t after) const {
  std::lock_guard lock(mu_);
  std::vector<DaemonEvent> out;
  for (const auto& e : ring_) {
    auto s = seq_of(e);
    if (s && *s > after) out.push_back(e);
  }
  return out;
}

std::pair<std::optional<std::uint64_t>, std::uint64_t> EventBus::ring_seq_bounds() const {
  std::lock_guard lock(mu_);
  std::optional<std::uint64_t> oldest;
  if (!ring_.empty()) oldest = seq_of(ring_.front());
  return {oldest, last_seq_};
}

std::vector<DaemonEvent> EventBus::recent_events(std::size_t n) const {
  std::lock_guard lock(mu_);
  const std::size_t take = std::min(n, ring_.size());
  return std::vector<DaemonEvent>(ring_.end() - static_cast<std::ptrdiff_t>(take), ring_.end());
}

std::unique_ptr<EventSubscription> EventBus::subscribe() {
  auto q = std::make_shared<detail::SubscriberQueue>();
  {
    std::lock_guard lock(mu_);
    subscribers_.push_back(q);
  }
  return std::make_unique<EventSubscription>(std::move(q));
}

std::unique_ptr<EventBus> new_event_bus(const std::filesystem::path& data_dir) {
  return std::make_unique<EventBus>(data_dir / "event.seq");
}

}  // namespace vukd
