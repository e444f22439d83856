#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>

#include "core/context.h"
#include "core/json.h"

namespace lumaread {

// One announced change: {"type", "payload", "timestamp"}.
struct Event {
  std::string type;
  Json payload;
  int64_t timestamp = 0;  // Unix ms when broadcast
};
Json EventToJson(const Event& e);

// A subscriber's bounded queue (32 events). Broadcast never waits on it: a
// full queue misses the event.
class EventQueue {
 public:
  static constexpr size_t kCapacity = 32;

  // Blocks until an event arrives, the queue is closed (nullopt) or ctx ends (nullopt).
  std::optional<Event> Next(const Context::Ptr& ctx);
  // Waits at most d; nullopt on time-out or close.
  std::optional<Event> NextFor(std::chrono::milliseconds d);
  bool Closed() const;

 private:
  friend class EventHub;
  bool Offer(const std::shared_ptr<const Event>& e);  // false when full or closed
  void Close();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Shared between the queues of one broadcast, so the sender copies nothing per subscriber.
  std::deque<std::shared_ptr<const Event>> items_;
  bool closed_ = false;
};

class EventHub {
 public:
  // Unsubscribes (once) when destroyed or Reset().
  class Subscription {
   public:
    Subscription() = default;
    Subscription(EventHub* hub, std::shared_ptr<EventQueue> q) : hub_(hub), queue_(std::move(q)) {}
    Subscription(Subscription&& o) noexcept { *this = std::move(o); }
    Subscription& operator=(Subscription&& o) noexcept;
    ~Subscription() { Reset(); }
    EventQueue& queue() const { return *queue_; }
    std::shared_ptr<EventQueue> shared_queue() const { return queue_; }
    void Reset();

   private:
    EventHub* hub_ = nullptr;
    std::shared_ptr<EventQueue> queue_;
  };

  Subscription Subscribe();
  // Builds the event with the current time and offers it to every queue.
  void Broadcast(std::string type, Json payload);
  size_t SubscriberCount() const;

 private:
  void Unsubscribe(const std::shared_ptr<EventQueue>& q);

  mutable std::shared_mutex mu_;
  std::set<std::shared_ptr<EventQueue>> queues_;
};

int64_t NowMillis();

}  // namespace lumaread
