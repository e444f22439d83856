// Event hub throughput, and one whole download job timed for compare.sh.
//
//   bench_tasks [google benchmark flags]     event hub benchmarks
//   bench_tasks job <url> <work folder> [--subs] [--trace]
//                                            runs one download job, prints "job_seconds <s>"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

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

// Runs one download job for url and times it from Enqueue to the job's final
// "task.updated" (and "video.ready") as a subscriber sees them. With subs the
// site's subtitles are fetched too and an English track must arrive; with
// trace every event is printed to stderr with its time since Enqueue.
int RunJob(const std::string& url, const std::filesystem::path& work, bool subs, bool trace) {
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
  auto sub = manager.Subscribe();
  auto start = Clock::now();
  auto r = manager.Enqueue({.URL = url, .VideoID = "benchclip", .Force = true, .SkipBuiltInSubs = !subs});
  if (!r) {
    std::fprintf(stderr, "enqueue: %s\n", r.error().message().c_str());
    return 1;
  }
  std::string status;
  bool ready = false;
  while (!ready && status != "failed" && status != "canceled") {
    auto e = sub.queue().NextFor(std::chrono::seconds(120));
    if (!e) {
      std::fprintf(stderr, "job: no event for 120 s\n");
      return 1;
    }
    if (trace) {
      std::fprintf(stderr, "%8.3f %s %s %s\n",
                   std::chrono::duration<double>(Clock::now() - start).count(), e->type.c_str(),
                   e->payload.value("status", "").c_str(),
                   e->payload.is_object() && e->payload.contains("progress")
                       ? std::to_string(e->payload["progress"].get<double>()).c_str()
                       : "");
    }
    if (e->type == tasks::kEventTaskUpdated) status = e->payload.value("status", "");
    if (e->type == tasks::kEventVideoReady) ready = true;
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  manager.WaitIdle();
  auto t = (*store)->GetTask(r->Task.ID);
  if (!t || !t->has_value() || (*t)->Status != "completed") {
    std::fprintf(stderr, "job %s: %s\n", status.c_str(),
                 t && t->has_value() ? (*t)->ErrorMessage.c_str() : "");
    return 1;
  }
  if (subs) {
    auto item = (*store)->GetVideo("benchclip");
    bool english = false;
    if (item && item->has_value()) {
      for (const auto& track : (*item)->Subtitles) english = english || track.Language == "en";
    }
    if (!english) {
      std::fprintf(stderr, "job: no English subtitles\n");
      return 1;
    }
  }
  // The manager's own share of the CPU time (its children are not in it).
  rusage self {};
  getrusage(RUSAGE_SELF, &self);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  std::printf("job_seconds %.3f\nself_cpu_seconds %.3f\n", secs,
              seconds(self.ru_utime) + seconds(self.ru_stime));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "job") {
    bool subs = false, trace = false;
    for (int i = 4; i < argc; ++i) {
      subs = subs || std::string(argv[i]) == "--subs";
      trace = trace || std::string(argv[i]) == "--trace";
    }
    return RunJob(argv[2], argv[3], subs, trace);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
