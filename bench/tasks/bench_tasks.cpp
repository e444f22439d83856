// Event hub throughput, and one whole download job timed for compare.sh.
//
//   bench_tasks [google benchmark flags]     event hub benchmarks
//   bench_tasks job <url> <work folder>      runs one download job, prints "job_seconds <s>"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/event_hub.h"
#include "library/store.h"
#include "tasks/manager.h"
#include "toolchain/manager.h"

namespace {

using namespace lumaread;
using Clock = std::chrono::steady_clock;

// 1,000,000 events to 8 subscribers: 7 drain their queues on threads of their
// own, one never reads. Reports events per second and the slowest Broadcast.
void BM_BroadcastToEightSubscribers(benchmark::State& state) {
  constexpr int kEvents = 1'000'000;
  for (auto _ : state) {
    EventHub hub;
    auto idle = hub.Subscribe();
    std::atomic<bool> stop{false};
    std::atomic<int64_t> received{0};
    std::vector<EventHub::Subscription> subs;
    for (int i = 0; i < 7; ++i) subs.push_back(hub.Subscribe());
    std::vector<std::jthread> readers;
    for (auto& s : subs) {
      readers.emplace_back([&, q = s.shared_queue()] {
        while (!stop.load(std::memory_order_relaxed)) {
          if (q->NextFor(std::chrono::milliseconds(5))) received.fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
    Json payload = Json{{"id", "11111111-2222-4333-8444-555555555555"}, {"progress", 42.5}};
    int64_t slowest_ns = 0;
    auto start = Clock::now();
    for (int i = 0; i < kEvents; ++i) {
      auto t0 = Clock::now();
      hub.Broadcast("task.updated", payload);
      slowest_ns = std::max<int64_t>(slowest_ns, (Clock::now() - t0).count());
    }
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    readers.clear();
    state.SetIterationTime(secs);
    state.counters["events_per_s"] = kEvents / secs;
    state.counters["slowest_broadcast_us"] = slowest_ns / 1000.0;
    state.counters["delivered_to_readers"] = static_cast<double>(received.load());
    int idle_got = 0;
    while (idle.queue().NextFor(std::chrono::milliseconds(0))) ++idle_got;
    state.counters["idle_queue_len"] = idle_got;
  }
}
BENCHMARK(BM_BroadcastToEightSubscribers)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int RunJob(const std::string& url, const std::filesystem::path& work) {
  namespace stdfs = std::filesystem;
  stdfs::create_directories(work / "app/bin");
  for (const char* tool : {"yt-dlp", "ffmpeg", "ffprobe"}) {
    std::error_code ec;
    stdfs::remove(work / "app/bin" / tool, ec);
    stdfs::create_symlink(stdfs::path("/usr/bin") / tool, work / "app/bin" / tool);
  }
  auto store = library::Store::Open(work / "app/lumaread.db", work / "Library");
  if (!store) {
    std::fprintf(stderr, "open store: %s\n", store.error().message().c_str());
    return 1;
  }
  toolchain::Manager toolchain(work / "app");
  tasks::Manager manager(**store, toolchain);
  auto start = Clock::now();
  auto r = manager.Enqueue({.URL = url, .VideoID = "benchclip", .Force = true, .SkipBuiltInSubs = true});
  if (!r) {
    std::fprintf(stderr, "enqueue: %s\n", r.error().message().c_str());
    return 1;
  }
  for (;;) {
    auto t = (*store)->GetTask(r->Task.ID);
    if (t && t->has_value() && ((*t)->Status == "completed" || (*t)->Status == "failed" ||
                                (*t)->Status == "canceled")) {
      manager.WaitIdle();
      double secs = std::chrono::duration<double>(Clock::now() - start).count();
      if ((*t)->Status != "completed") {
        std::fprintf(stderr, "job %s: %s\n", (*t)->Status.c_str(), (*t)->ErrorMessage.c_str());
        return 1;
      }
      std::printf("job_seconds %.3f\n", secs);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "job") return RunJob(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
