/*
 * Lends out pooled objects under exclusive leases: Take blocks until one is free, and the lease's
 * destructor puts it back and wakes one waiter.
 */
#pragma once

// A fixed set of connections handed out one at a time (both engines).

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace lumaread::cloud {

template <typename C>
class Pool {
 public:
  class Lease {
   public:
    Lease(Pool* pool, std::unique_ptr<C> conn) : pool_(pool), conn_(std::move(conn)) {}
    Lease(Lease&&) = default;
    // The pointer is empty once the lease was moved from, so an object goes back only once; the
    // pool must outlive its leases.
    ~Lease() {
      if (conn_) pool_->Put(std::move(conn_));
    }
    C& operator*() { return *conn_; }
    C* operator->() { return conn_.get(); }

   private:
    Pool* pool_;
    std::unique_ptr<C> conn_;
  };

  void Add(std::unique_ptr<C> c) { Put(std::move(c)); }

  Lease Take() {
    std::unique_lock lock(mu_);
    // The predicate absorbs spurious wake-ups; an empty pool waits here without a time limit.
    cv_.wait(lock, [this] { return !free_.empty(); });
    auto c = std::move(free_.back());
    free_.pop_back();
    return Lease(this, std::move(c));
  }

 private:
  void Put(std::unique_ptr<C> c) {
    {
      std::lock_guard lock(mu_);
      free_.push_back(std::move(c));
    }
    cv_.notify_one();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<C>> free_;
};

}  // namespace lumaread::cloud
