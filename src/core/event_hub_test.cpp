/*
 * Exercises the hub and its queues with real threads and short waits: overflow of an unread queue,
 * order at a reader that keeps up, wake-up on unsubscribe and on context end, and the JSON form of
 * an event. Reader threads are joined before their results are checked, so the plain vector needs
 * no lock.
 */
#include "core/event_hub.h"

#include <gtest/gtest.h>

#include <thread>

namespace lumaread {
namespace {

using namespace std::chrono_literals;

TEST(EventHubTest, SlowSubscriberMissesEventsOthersGetAllInOrder) {
  EventHub hub;
  auto idle = hub.Subscribe();
  auto reader = hub.Subscribe();
  std::vector<int64_t> got;
  std::jthread drain([&] {
    // Bounds the test: if events went missing, Next would give up after 10 s and the size check
    // would fail instead of the test hanging.
    auto ctx = Context::WithTimeout(Context::Background(), 10s);
    while (got.size() < 100) {
      auto e = reader.queue().Next(ctx);
      if (!e) break;
      got.push_back(e->payload["n"].get<int64_t>());
    }
  });
  for (int i = 0; i < 100; ++i) {
    hub.Broadcast("task.updated", Json{{"n", i}});
    if (i % 16 == 15) std::this_thread::sleep_for(5ms);  // let the reader keep up
  }
  drain.join();
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], i);
  // The idle queue kept exactly the first 32.
  int count = 0;
  while (auto e = idle.queue().NextFor(0ms)) {
    EXPECT_EQ(e->payload["n"].get<int>(), count);
    ++count;
  }
  EXPECT_EQ(count, 32);
}

TEST(EventHubTest, UnsubscribeClosesOnceAndWakesReader) {
  EventHub hub;
  auto sub = hub.Subscribe();
  auto q = sub.shared_queue();
  EXPECT_EQ(hub.SubscriberCount(), 1u);
  std::jthread waiter([&] { EXPECT_FALSE(q->Next(Context::Background()).has_value()); });
  // Gives the waiter time to block first, so that Reset has to wake it.
  std::this_thread::sleep_for(20ms);
  sub.Reset();
  sub.Reset();
  waiter.join();
  EXPECT_TRUE(q->Closed());
  EXPECT_EQ(hub.SubscriberCount(), 0u);
  hub.Broadcast("x", nullptr);  // no queue left; must not crash
}

TEST(EventHubTest, EventJsonHasExactKeys) {
  EventHub hub;
  auto sub = hub.Subscribe();
  hub.Broadcast("video.deleted", Json{{"videoId", "abc1"}});
  auto e = sub.queue().NextFor(1s);
  ASSERT_TRUE(e);
  EXPECT_GT(e->timestamp, 1700000000000);
  Json j = EventToJson(*e);
  // The first 52 characters end just before the timestamp, whose value differs from run to run.
  EXPECT_EQ(DumpJson(j).substr(0, 52), R"({"type":"video.deleted","payload":{"videoId":"abc1"})");
}

TEST(EventHubTest, NextReturnsWhenContextCancelled) {
  EventQueue q;
  auto ctx = Context::WithTimeout(Context::Background(), 30ms);
  EXPECT_FALSE(q.Next(ctx).has_value());
}

}  // namespace
}  // namespace lumaread
