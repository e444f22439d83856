// Pushes grouped into one transaction: one push that fails does not take the
// others with it.

#include "cloud/push_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace lumaread::cloud {
namespace {

using namespace std::chrono_literals;

// Each push "writes" its name; a transaction keeps its writes only when it
// commits. The first transaction waits until the other pushes are queued
// behind it, so they form one group.
class FakeDb : public Database {
 public:
  class FakeConn : public Conn {
   public:
    using Conn::Exec;
    Result<QueryResult> Exec(std::string_view sql, const std::vector<Param>&) override {
      writes.emplace_back(sql);
      return QueryResult{};
    }
    std::vector<std::string> writes;
  };

  std::string_view Engine() const override { return "fake"; }
  std::string_view ForUpdate() const override { return ""; }
  std::string_view MigrationLock() const override { return ""; }
  Result<QueryResult> Exec(std::string_view, const std::vector<Param>&) override { return QueryResult{}; }

  Status Transaction(const std::function<Status(Conn&)>& fn) override {
    if (!first_done_.exchange(true)) {
      started = true;
      while (queued < 3) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(200ms);  // the queued pushes reach the group's queue
    }
    FakeConn c;
    Status st = fn(c);
    std::lock_guard lock(mu_);
    ++transactions;
    if (st) {
      for (const auto& w : c.writes) ++committed[w];
    }
    return st;
  }

  std::atomic<bool> started{false};
  std::atomic<int> queued{0};
  std::map<std::string, int> committed;
  int transactions = 0;

 private:
  std::atomic<bool> first_done_{false};
  std::mutex mu_;
};

TEST(PushGroupTest, AFailedGroupRunsEachPushAloneAndOnlyTheBadOneFails) {
  FakeDb db;
  PushGroup group;
  auto push = [&](const std::string& name) {
    return [name](Conn& c) -> Status {
      (void)c.Exec(name);
      if (name == "bad") return Fail("bad push");
      return Ok();
    };
  };
  std::map<std::string, Status> result;
  std::mutex mu;
  auto run = [&](const std::string& name) {
    std::function<Status(Conn&)> fn = push(name);
    Status st = group.Run(db, fn);
    std::lock_guard lock(mu);
    result.emplace(name, st);
  };
  std::thread lead(run, "lead");
  while (!db.started) std::this_thread::sleep_for(1ms);
  std::vector<std::thread> others;
  for (const char* name : {"b", "bad", "c"}) {
    others.emplace_back([&, name] {
      ++db.queued;
      run(name);
    });
  }
  lead.join();
  for (auto& t : others) t.join();

  for (const char* name : {"lead", "b", "c"}) {
    ASSERT_TRUE(result.at(name)) << name << ": " << result.at(name).error().message();
    EXPECT_EQ(db.committed[name], 1) << name << " is written exactly once";
  }
  ASSERT_FALSE(result.at("bad"));
  EXPECT_EQ(result.at("bad").error().message(), "bad push");
  EXPECT_EQ(db.committed.count("bad"), 0u);
  // Alone, the four would take four transactions; b, bad and c shared one,
  // which failed, and then took one each.
  EXPECT_EQ(db.transactions, 5);
}

}  // namespace
}  // namespace lumaread::cloud
