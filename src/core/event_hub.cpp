/*
 * Fans each broadcast out to a bounded queue per subscriber. Subscribe adds a queue to the hub's
 * set under the exclusive lock; Broadcast walks the set under the shared lock and offers one
 * shared event to each queue; readers wait in Next or NextFor on the queue's own mutex. Ending a
 * Subscription removes its queue and closes it, which wakes a blocked reader. Where both locks are
 * held, the hub's is taken first.
 */
#include "core/event_hub.h"

namespace lumaread {

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Json EventToJson(const Event& e) {
  Json j = Json::object();
  j["type"] = e.type;
  j["payload"] = e.payload;
  j["timestamp"] = e.timestamp;
  return j;
}

bool EventQueue::Offer(const std::shared_ptr<const Event>& e) {
  bool was_empty = false;
  {
    std::lock_guard lock(mu_);
    // A full queue refuses the new event and keeps the older ones, so a slow reader gets the first
    // 32 and then a gap.
    if (closed_ || items_.size() >= kCapacity) return false;
    was_empty = items_.empty();
    items_.push_back(e);
  }
  // A reader only ever waits on an empty queue.
  if (was_empty) cv_.notify_one();
  return true;
}

void EventQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool EventQueue::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::optional<Event> EventQueue::Next(const Context::Ptr& ctx) {
  // Registered before mu_ is taken, since the callback locks that same non-recursive mutex.
  auto reg = ctx->OnCancel([this] {
    std::lock_guard lock(mu_);  // pairs with the wait below so the wake-up is not lost
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !items_.empty() || closed_ || ctx->Done(); });
  // Queued events are still delivered after close, like a closed channel.
  if (items_.empty()) return std::nullopt;
  // Copied rather than moved, because other queues may still hold the same event.
  Event e = *items_.front();
  items_.pop_front();
  return e;
}

std::optional<Event> EventQueue::NextFor(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, d, [&] { return !items_.empty() || closed_; });
  if (items_.empty()) return std::nullopt;
  Event e = *items_.front();
  items_.pop_front();
  return e;
}

EventHub::Subscription& EventHub::Subscription::operator=(Subscription&& o) noexcept {
  if (this != &o) {
    // Unsubscribes the queue held so far, which would otherwise stay in the hub's set.
    Reset();
    hub_ = o.hub_;
    queue_ = std::move(o.queue_);
    o.hub_ = nullptr;
  }
  return *this;
}

void EventHub::Subscription::Reset() {
  if (hub_ != nullptr && queue_) hub_->Unsubscribe(queue_);
  hub_ = nullptr;
  queue_.reset();
}

EventHub::Subscription EventHub::Subscribe() {
  auto q = std::make_shared<EventQueue>();
  std::unique_lock lock(mu_);
  queues_.insert(q);
  return Subscription(this, q);
}

void EventHub::Unsubscribe(const std::shared_ptr<EventQueue>& q) {
  std::unique_lock lock(mu_);
  // A second call finds nothing to erase and does not close again.
  if (queues_.erase(q) > 0) q->Close();
}

void EventHub::Broadcast(std::string type, Json payload) {
  auto e = std::make_shared<const Event>(Event{std::move(type), std::move(payload), NowMillis()});
  std::shared_lock lock(mu_);
  for (const auto& q : queues_) q->Offer(e);
}

size_t EventHub::SubscriberCount() const {
  std::shared_lock lock(mu_);
  return queues_.size();
}

}  // namespace lumaread
