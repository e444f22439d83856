/*
 * Exercises propagation, deadlines, hook removal and early wake-ups against the real steady clock,
 * with time bounds loose enough for a slow machine.
 */
#include "core/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lumaread {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelRunsHooksOnceAndPropagatesToChildren) {
  auto parent = Context::WithCancel(Context::Background());
  auto child = Context::WithCancel(parent);
  auto grandchild = Context::WithTimeout(child, 1h);
  std::atomic<int> fired = 0;
  auto reg = grandchild->OnCancel([&] { ++fired; });
  EXPECT_FALSE(grandchild->Done());
  parent->Cancel();
  // The second Cancel finds the parent already done, so the hook count below stays at 1.
  parent->Cancel();
  EXPECT_TRUE(child->Done());
  EXPECT_TRUE(grandchild->Done());
  EXPECT_TRUE(grandchild->Err().IsCanceled());
  EXPECT_EQ(fired, 1);
  // A hook added after the end runs at once.
  auto late = grandchild->OnCancel([&] { ++fired; });
  EXPECT_EQ(fired, 2);
}

TEST(ContextTest, CancellingChildLeavesParentAlone) {
  auto parent = Context::WithCancel(Context::Background());
  auto child = Context::WithCancel(parent);
  child->Cancel();
  EXPECT_FALSE(parent->Done());
  EXPECT_FALSE(Context::Background()->Done());
}

TEST(ContextTest, DeadlineFiresHooksWithDeadlineError) {
  auto ctx = Context::WithTimeout(Context::Background(), 50ms);
  std::atomic<bool> fired = false;
  auto reg = ctx->OnCancel([&] { fired = true; });
  auto start = Context::Clock::now();
  ctx->Wait();
  // The start is read after the 50 ms deadline was set, so the measured wait can be slightly
  // shorter; 40 ms leaves room for that.
  EXPECT_GE(Context::Clock::now() - start, 40ms);
  // Wait returns only after the hooks have run, so the flag is already set here.
  EXPECT_TRUE(fired);
  EXPECT_TRUE(ctx->Err().Is(ErrorKind::kDeadlineExceeded));
  // A child inherits the earlier deadline and is already over.
  auto child = Context::WithTimeout(ctx, 1h);
  EXPECT_TRUE(child->Done());
}

TEST(ContextTest, UnregisteredHookDoesNotRun) {
  // A null parent stands for the background context.
  auto ctx = Context::WithCancel(nullptr);
  bool fired = false;
  {
    // The registration dies at the closing brace and takes the hook with it before Cancel.
    auto reg = ctx->OnCancel([&] { fired = true; });
  }
  ctx->Cancel();
  EXPECT_FALSE(fired);
}

TEST(ContextTest, SleepForWakesOnCancel) {
  auto ctx = Context::WithCancel(Context::Background());
  std::jthread canceller([&] {
    std::this_thread::sleep_for(30ms);
    ctx->Cancel();
  });
  auto start = Context::Clock::now();
  EXPECT_FALSE(ctx->SleepFor(10s));
  // Five seconds lies far from both the 30 ms cancel and the 10 s sleep, so it tells an early wake
  // from a full sleep.
  EXPECT_LT(Context::Clock::now() - start, 5s);
  EXPECT_TRUE(Context::Background()->SleepFor(1ms));
}

}  // namespace
}  // namespace lumaread
