#pragma once

// Pushes that arrive while another commits are written together, in one
// transaction (one disk flush for all of them), each in its arrival order.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "cloud/db.h"

namespace lumaread::cloud {

class PushGroup {
 public:
  // At most this many pushes share a transaction.
  static constexpr size_t kMaxGroup = 32;

  // Runs fn in a transaction, with whatever other pushes are waiting. When
  // that transaction fails, each of its pushes runs again alone, so one
  // push's failure is its own.
  Status Run(Database& db, const std::function<Status(Conn&)>& fn);

 private:
  struct Job {
    const std::function<Status(Conn&)>* fn;
    Status st = Ok();
    bool done = false;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job*> queue_;
  bool busy_ = false;
};

}  // namespace lumaread::cloud
