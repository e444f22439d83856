#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/error.h"

namespace lumaread {

// Cancellation and deadlines for one piece of work, in a parent chain: a
// cancelled parent cancels its children. OnCancel hooks let a job kill its
// child processes or abort transfers the moment it is cancelled.
class Context : public std::enable_shared_from_this<Context> {
 public:
  using Ptr = std::shared_ptr<Context>;
  using Clock = std::chrono::steady_clock;

  // Removes its hook when destroyed; movable.
  class Registration {
   public:
    Registration() = default;
    Registration(std::weak_ptr<Context> ctx, uint64_t id) : ctx_(std::move(ctx)), id_(id) {}
    Registration(Registration&& o) noexcept { *this = std::move(o); }
    Registration& operator=(Registration&& o) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { Reset(); }
    void Reset();

   private:
    std::weak_ptr<Context> ctx_;
    uint64_t id_ = 0;
  };

  // Never cancelled, no deadline.
  static Ptr Background();
  static Ptr WithCancel(const Ptr& parent);
  static Ptr WithDeadline(const Ptr& parent, Clock::time_point deadline);
  static Ptr WithTimeout(const Ptr& parent, Clock::duration timeout);

  ~Context();

  void Cancel() { Finish(Error::Canceled()); }
  bool Done() const;
  // Canceled or deadline-exceeded error once done; an empty Error before.
  Error Err() const;
  std::optional<Clock::time_point> Deadline() const { return deadline_; }

  // Runs fn once when the context ends (on the cancelling thread); runs it at
  // once when already done. fn must not block for long.
  [[nodiscard]] Registration OnCancel(std::function<void()> fn);

  // Sleeps up to d; returns false when the context ended first.
  bool SleepFor(Clock::duration d) const;
  // Blocks until done.
  void Wait() const;

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

 private:
  Context() = default;
  void Finish(Error err);
  void Unregister(uint64_t id);
  static Ptr Make(const Ptr& parent, std::optional<Clock::time_point> deadline);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool done_ = false;
  bool hooks_ran_ = false;  // waiters wake only after the hooks have run
  bool background_ = false;
  Error err_;
  std::optional<Clock::time_point> deadline_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::function<void()>> hooks_;
  Registration parent_reg_;
};

}  // namespace lumaread
