#include "cloud/push_group.h"

#include <vector>

namespace lumaread::cloud {

Status PushGroup::Run(Database& db, const std::function<Status(Conn&)>& fn) {
  Job job{&fn};
  std::unique_lock lock(mu_);
  queue_.push_back(&job);
  while (!job.done) {
    if (busy_) {
      cv_.wait(lock);
      continue;
    }
    // Lead: take what is queued (this push included) and commit it at once.
    busy_ = true;
    std::vector<Job*> group;
    while (!queue_.empty() && group.size() < kMaxGroup) {
      group.push_back(queue_.front());
      queue_.pop_front();
    }
    lock.unlock();
    Status all = db.Transaction([&](Conn& c) -> Status {
      for (Job* j : group) LR_TRY((*j->fn)(c));
      return Ok();
    });
    if (all) {
      for (Job* j : group) j->st = Ok();
    } else if (group.size() == 1) {
      group[0]->st = all;
    } else {
      // One failure would fail them all: each goes again on its own.
      for (Job* j : group) j->st = db.Transaction(*j->fn);
    }
    lock.lock();
    for (Job* j : group) j->done = true;
    busy_ = false;
    cv_.notify_all();
  }
  return job.st;
}

}  // namespace lumaread::cloud
