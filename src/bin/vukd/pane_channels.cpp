#include "pane_channels.hpp"

namespace vukd {

namespace detail {
struct OutputQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<OutputChunk> items;
  std::uint64_t missed = 0;
  bool closed = false;
  std::function<void()> notify;
};
}  // namespace detail

OutputSubscription::~OutputSubscription() = default;

namespace {
std::optional<OutputSubscription::Item> take(detail::OutputQueue& q) {
  if (q.missed > 0) {
    auto n = q.missed;
    q.missed = 0;
    return OutputSubscription::Lagged{n};
  }
  if (!q.items.empty()) {
    auto c = std::move(q.items.front());
    q.items.pop_front();
    return c;
  }
  if (q.closed) return OutputSubscription::Closed{};
  return std::nullopt;
}
}  // namespace

std::optional<OutputSubscription::Item> OutputSubscription::try_next() {
  std::lock_guard lk(q_->mu);
  return take(*q_);
}

std::optional<OutputSubscription::Item> OutputSubscription::next_for(std::chrono::milliseconds timeout) {
  std::unique_lock lk(q_->mu);
  q_->cv.wait_for(lk, timeout, [&] { return q_->missed > 0 || !q_->items.empty() || q_->closed; });
  return take(*q_);
}

void OutputSubscription::set_notify(std::function<void()> notify) {
  std::lock_guard lk(q_->mu);
  q_->notify = std::move(notify);
}

void OutputChannel::send(OutputChunk chunk) {
  std::vector<std::shared_ptr<detail::OutputQueue>> live;
  {
    std::lock_guard lk(mu_);
    if (closed_) return;
    std::erase_if(subs_, [&](const std::weak_ptr<detail::OutputQueue>& w) {
      auto q = w.lock();
      if (!q) return true;
      live.push_back(std::move(q));
      return false;
    });
  }
  for (auto& q : live) {
    std::function<void()> notify;
    {
      std::lock_guard lk(q->mu);
      if (q->items.size() >= kCapacity) {
        q->items.pop_front();
        ++q->missed;
      }
      q->items.push_back(chunk);
      notify = q->notify;
    }
    q->cv.notify_all();
    if (notify) notify();
  }
}

std::unique_ptr<OutputSubscription> OutputChannel::subscribe() {
  auto q = std::make_shared<detail::OutputQueue>();
  std::lock_guard lk(mu_);
  if (closed_)
    q->closed = true;
  else
    subs_.push_back(q);
  return std::make_unique<OutputSubscription>(q);
}

void OutputChannel::close() {
  std::vector<std::weak_ptr<detail::OutputQueue>> subs;
  {
    std::lock_guard lk(mu_);
    if (closed_) return;
    closed_ = true;
    subs.swap(subs_);
  }
  for (auto& w : subs) {
    auto q = w.lock();
    if (!q) continue;
    std::function<void()> notify;
    {
      std::lock_guard lk(q->mu);
      q->closed = true;
      notify = q->notify;
    }
    q->cv.notify_all();
    if (notify) notify();
  }
}

bool WriterChannel::send_within(WriterMessage msg, std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  if (!cv_.wait_for(lk, limit, [&] { return closed_ || q_.size() < kCapacity; })) return false;
  if (closed_) return false;
  q_.push_back(std::move(msg));
  cv_.notify_all();
  return true;
}

std::optional<WriterMessage> WriterChannel::receive_within(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, limit, [&] { return closed_ || !q_.empty(); });
  if (q_.empty()) return std::nullopt;
  auto m = std::move(q_.front());
  q_.pop_front();
  cv_.notify_all();
  return m;
}

void WriterChannel::close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  cv_.notify_all();
}

bool WriterChannel::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

std::size_t WriterChannel::size() const {
  std::lock_guard lk(mu_);
  return q_.size();
}

}  // namespace vukd
