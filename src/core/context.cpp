/*
 * Builds cancellation trees whose nodes all end through Finish, whether by Cancel, by a passed
 * deadline or by the parent's end. Make picks the effective deadline, hooks the child onto its
 * parent and hands the deadline to one timer thread, which holds weak references and so keeps no
 * context alive. Finish settles the error once under mu_, runs the hooks with mu_ released, and
 * only then wakes SleepFor and Wait.
 */
#include "core/context.h"

#include <set>
#include <thread>
#include <vector>

namespace lumaread {
namespace {

// One thread fires every deadline in the process, so deadlines cost no thread each.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer* timer = new DeadlineTimer();  // lives until exit
    return *timer;
  }

  void Add(Context::Clock::time_point when, std::weak_ptr<Context> ctx) {
    std::lock_guard lock(mu_);
    entries_.emplace(when, std::move(ctx));
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    // Wakes Loop even while it waits on a later entry, since the new one may now be first.
    cv_.notify_one();
  }

 private:
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (entries_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = entries_.begin();
      // A wait can end early through a new entry or a spurious wake, so the clock alone decides
      // whether the first entry is due.
      if (Context::Clock::now() < first->first) {
        cv_.wait_until(lock, first->first);
        continue;
      }
      auto weak = std::move(first->second);
      entries_.erase(first);
      // Cancel runs hooks, and a hook that makes a context with a deadline calls Add, which would
      // deadlock if mu_ were still held.
      lock.unlock();
      if (auto ctx = weak.lock()) ctx->Cancel();  // replaced below by the deadline error
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Context::Clock::time_point, std::weak_ptr<Context>> entries_;
  std::thread thread_;
};

}  // namespace

Context::Registration& Context::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    // Drops the hook held so far before taking over the other one. Zeroing o.id_ afterwards keeps
    // o's destructor from removing the hook that has just moved here.
    Reset();
    ctx_ = std::move(o.ctx_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

void Context::Registration::Reset() {
  if (id_ != 0) {
    if (auto ctx = ctx_.lock()) ctx->Unregister(id_);
    id_ = 0;
  }
  ctx_.reset();
}

Context::Ptr Context::Background() {
  static Ptr bg = [] {
    Ptr p(new Context());
    p->background_ = true;
    return p;
  }();
  return bg;
}

Context::Ptr Context::Make(const Ptr& parent, std::optional<Clock::time_point> deadline) {
  Ptr ctx(new Context());
  Ptr base = parent ? parent : Background();
  std::optional<Clock::time_point> inherited = base->Deadline();
  // The earlier deadline wins: a child asking for 1 h under a parent with 50 ms left gets the 50
  // ms.
  if (inherited && (!deadline || *inherited < *deadline)) deadline = inherited;
  ctx->deadline_ = deadline;
  if (!base->background_) {
    // The parent stores this lambda, so a strong parent pointer would form a cycle and a strong
    // child pointer would keep the child alive as long as the hook.
    std::weak_ptr<Context> weak = ctx;
    std::weak_ptr<Context> weak_parent = base;
    ctx->parent_reg_ = base->OnCancel([weak, weak_parent] {
      auto child = weak.lock();
      auto par = weak_parent.lock();
      if (child) child->Finish(par ? par->Err() : Error::Canceled());
    });
  }
  if (deadline) {
    if (Clock::now() >= *deadline) {
      ctx->Finish(Error::DeadlineExceeded());
    } else {
      DeadlineTimer::Get().Add(*deadline, ctx);
    }
  }
  return ctx;
}

Context::Ptr Context::WithCancel(const Ptr& parent) { return Make(parent, std::nullopt); }
Context::Ptr Context::WithDeadline(const Ptr& parent, Clock::time_point deadline) {
  return Make(parent, deadline);
}
Context::Ptr Context::WithTimeout(const Ptr& parent, Clock::duration timeout) {
  return Make(parent, Clock::now() + timeout);
}

Context::~Context() = default;

bool Context::Done() const {
  std::lock_guard lock(mu_);
  return done_;
}

Error Context::Err() const {
  std::lock_guard lock(mu_);
  return err_;
}

void Context::Finish(Error err) {
  if (background_) return;
  std::map<uint64_t, std::function<void()>> hooks;
  {
    std::lock_guard lock(mu_);
    // The first end wins; later calls change neither the error nor the hooks.
    if (done_) return;
    // The timer fires through Cancel(); past the deadline it is a deadline error.
    if (err.kind() == ErrorKind::kCanceled && deadline_ && Clock::now() >= *deadline_) {
      err = Error::DeadlineExceeded();
    }
    done_ = true;
    err_ = std::move(err);
    // Taking the hooks out lets them call back into this context without deadlock. From here on
    // Unregister finds nothing, so it no longer stops a hook.
    hooks.swap(hooks_);
  }
  for (auto& [id, fn] : hooks) fn();
  {
    std::lock_guard lock(mu_);
    hooks_ran_ = true;
  }
  cv_.notify_all();
}

Context::Registration Context::OnCancel(std::function<void()> fn) {
  if (background_) return {};
  {
    std::lock_guard lock(mu_);
    // Checked under the same lock that Finish takes, so a hook is either stored before the swap or
    // run directly below, never lost.
    if (!done_) {
      uint64_t id = next_id_++;
      hooks_.emplace(id, std::move(fn));
      return Registration(weak_from_this(), id);
    }
  }
  fn();
  return {};
}

void Context::Unregister(uint64_t id) {
  std::lock_guard lock(mu_);
  hooks_.erase(id);
}

bool Context::SleepFor(Clock::duration d) const {
  std::unique_lock lock(mu_);
  if (background_) {
    // Nothing can wake it; a plain sleep.
    lock.unlock();
    std::this_thread::sleep_for(d);
    return true;
  }
  return !cv_.wait_for(lock, d, [this] { return hooks_ran_; });
}

void Context::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return hooks_ran_; });
}

}  // namespace lumaread
