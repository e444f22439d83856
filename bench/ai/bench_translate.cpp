// Subtitle translation against its ideal: a 2,000-cue file (100 batches of
// 20) through a loopback provider that answers every request after 100 ms,
// at concurrency 1, 4 and 10. The ideal wall time is
// ceil(batches / concurrency) x 100 ms; the run's median over several runs is
// reported as a ratio of it, with the translating process's CPU time per cue
// (the provider runs in a separate process, so its work is not counted).
// A floor measured in the same run sends the same 100 request bodies with the
// same HTTP client from as many threads, and nothing else: what the loaded
// machine and the loopback exchange alone cost.
//
// The same again against providers that answer every tenth request with an
// immediate 429: once without Retry-After (the run's own backoff, 100 ms
// doubled per attempt with jitter) and once with "Retry-After: 1". The ideal
// stays the same, so the ratio shows what the rate limit costs.
//
//   bench_translate [runs] [delay_ms]     defaults: 3 runs, 100 ms

#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ai/manager.h"
#include "core/fs.h"
#include "core/http_client.h"
#include "library/store.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCues = 2000;

// The provider: numbered answers for the numbered lines of each prompt, after
// the delay; with limit429, every tenth request is refused at once with 429.
[[noreturn]] void ServeProvider(int port_pipe, int delay_ms, bool limit429, const char* retry_after) {
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(24); };
  static std::atomic<int> requests{0};
  server.Post("/v1/chat/completions", [=](const httplib::Request& req, httplib::Response& res) {
    if (limit429 && requests++ % 10 == 9) {
      res.status = 429;
      if (retry_after != nullptr) res.set_header("Retry-After", retry_after);
      res.set_content(R"({"error":{"message":"rate limited"}})", "application/json");
      return;
    }
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    std::string prompt = body.is_object() ? body["messages"][1]["content"].get<std::string>() : "";
    std::istringstream in(prompt.substr(std::min(prompt.size(), prompt.find("\n\n") + 2)));
    std::string line, answer;
    static const std::regex numbered("^(\\d+)\\. (.*)$");
    std::smatch m;
    while (std::getline(in, line)) {
      if (std::regex_match(line, m, numbered)) answer += m[1].str() + ". [fr] " + m[2].str() + "\n";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    nlohmann::json out = {{"choices", nlohmann::json::array({{{"message", {{"content", answer}}}}})}};
    res.set_content(out.dump(), "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  if (write(port_pipe, &port, sizeof port) != sizeof port) _exit(1);
  close(port_pipe);
  server.listen_after_bind();
  _exit(0);
}

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The same requests without the translation around them: wall milliseconds.
double TransportFloor(const std::string& url, const std::vector<std::string>& bodies, int conc) {
  lumaread::http::Client client;
  std::atomic<size_t> next{0};
  auto t0 = Clock::now();
  {
    std::vector<std::jthread> pool;
    for (int w = 0; w < conc; ++w) {
      pool.emplace_back([&] {
        for (size_t i = next++; i < bodies.size(); i = next++) {
          lumaread::http::Request req;
          req.method = "POST";
          req.url = url;
          req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer bench"}};
          req.body = bodies[i];
          (void)client.Do(lumaread::Context::Background(), req);
        }
      });
    }
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A talk whose sentences run over one to three cues: how many batch ends cut a
// sentence with fixed batches of 20 and with the planned ones, and what the
// context lines add to the prompts.
void SentenceCuts() {
  std::vector<lumaread::ai::srtEntry> entries;
  unsigned seed = 7;
  for (int i = 0; entries.size() < kCues; ++i) {
    seed = seed * 1103515245u + 12345u;
    int parts = 1 + static_cast<int>((seed >> 16) % 3);
    for (int p = 0; p < parts; ++p) {
      std::string text = fmt::format("part {} of sentence {}", p + 1, i + 1);
      entries.push_back({"", p + 1 == parts ? text + "." : text});
    }
  }
  entries.resize(kCues);
  auto ends = [&](size_t end) { return end == entries.size() || entries[end - 1].Text.back() == '.'; };
  int fixedCuts = 0, fixedBatches = 0;
  for (size_t s = 0; s < entries.size(); s += 20, ++fixedBatches) fixedCuts += ends(std::min(entries.size(), s + 20)) ? 0 : 1;
  auto plan = lumaread::ai::planBatches(entries);
  int plannedCuts = 0;
  size_t numbered = 0, context = 0;
  for (auto [s, e] : plan) {
    plannedCuts += ends(e) ? 0 : 1;
    for (size_t i = s; i < e; ++i) numbered += entries[i].Text.size() + 5;
    for (size_t i = s >= 3 ? s - 3 : 0; i < s; ++i) context += entries[i].Text.size() + 3;
    for (size_t i = e; i < std::min(entries.size(), e + 3); ++i) context += entries[i].Text.size() + 3;
  }
  std::printf("sample talk, %d cues: batch ends inside a sentence: fixed 20s %d of %d, planned %d of %zu; "
              "context adds %.0f%% to the cue text sent\n",
              kCues, fixedCuts, fixedBatches, plannedCuts, plan.size(), 100.0 * context / numbered);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  int delay_ms = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;

  // The providers are forked before any thread exists.
  struct Provider {
    const char* name;
    bool limit429;
    const char* retry_after;
    pid_t pid = 0;
    int port = 0;
  };
  std::vector<Provider> providers = {{"plain", false, nullptr}, {"10% 429", true, nullptr}, {"10% 429, Retry-After 1", true, "1"}};
  for (auto& p : providers) {
    int fds[2];
    if (pipe(fds) != 0) return 1;
    p.pid = fork();
    if (p.pid == 0) {
      close(fds[0]);
      ServeProvider(fds[1], delay_ms, p.limit429, p.retry_after);
    }
    close(fds[1]);
    if (read(fds[0], &p.port, sizeof p.port) != sizeof p.port || p.port <= 0) return 1;
    close(fds[0]);
  }
  const int port = providers[0].port;

  auto dir = stdfs::temp_directory_path() / ("lumaread-bench-ai-" + std::to_string(getpid()));
  stdfs::remove_all(dir);
  auto store = lumaread::library::Store::Open(dir / "app" / "lumaread.db", dir / "lib");
  if (!store) {
    std::fprintf(stderr, "open store: %s\n", store.error().message().c_str());
    return 1;
  }
  std::string srt;
  for (int i = 0; i < kCues; ++i) {
    int s = i * 2;
    srt += fmt::format("{}\n{:02}:{:02}:{:02},000 --> {:02}:{:02}:{:02},800\nThis is subtitle line number {} of the talk.\n\n",
                       i + 1, s / 3600, s / 60 % 60, s % 60, s / 3600, s / 60 % 60, s % 60, i + 1);
  }
  auto folder = dir / "lib" / "bench0001";
  (void)lumaread::fs::MakeDirs(folder);
  (void)lumaread::fs::WriteFileAtomic(folder / "video.en.srt", srt);
  lumaread::library::VideoItem video;
  video.VideoID = "bench0001";
  video.Title = "Bench";
  video.FolderPath = folder.string();
  video.Subtitles = {{"en", "video.en.srt", (folder / "video.en.srt").string(), "srt", false}};
  if (!(*store)->UpsertVideo(video)) return 1;

  lumaread::ai::Manager::Options opts;
  opts.getenv = [](const char*) { return std::optional<std::string>(); };
  lumaread::ai::Manager manager(**store, opts);
  SentenceCuts();
  const int batches = (kCues + 19) / 20;
  std::printf("translation of %d cues (%d batches), provider delay %d ms, median of %d runs\n", kCues, batches,
              delay_ms, runs);
  std::vector<std::string> bodies;
  for (int b = 0; b < batches; ++b) {
    std::string prompt = "Translate each numbered English subtitle line below into concise, natural French.\n\n";
    for (int i = 1; i <= 20; ++i) prompt += fmt::format("{}. This is subtitle line number {} of the talk.\n", i, b * 20 + i);
    nlohmann::json body = {{"model", "bench"},
                           {"temperature", 0.2},
                           {"messages", nlohmann::json::array({{{"role", "system"}, {"content", "x"}},
                                                               {{"role", "user"}, {"content", prompt}}})}};
    bodies.push_back(body.dump());
  }
  const std::string endpoint = fmt::format("http://127.0.0.1:{}/v1/chat/completions", port);
  int status = 0;
  for (const auto& provider : providers) {
  std::printf("\nprovider: %s\n", provider.name);
  std::printf("%-12s %10s %10s %8s %10s %12s %14s\n", "concurrency", "wall ms", "ideal ms", "ratio", "floor ms",
              "vs floor", "cpu us/cue");
  for (int conc : {1, 4, 10}) {
    lumaread::ai::ProviderUpdateInput in;
    in.ID = "openai-compatible";
    in.Enabled = true;
    in.EndpointMode = "custom";
    in.CustomBaseURL = fmt::format("http://127.0.0.1:{}/v1", provider.port);
    in.APIKey = "bench";
    in.Model = "bench";
    in.MaxConcurrency = conc;
    if (!manager.SaveProvider(in)) return 1;
    std::vector<double> walls, cpus, floors;
    for (int r = 0; r < runs; ++r) {
      if (!provider.limit429) floors.push_back(TransportFloor(endpoint, bodies, conc));  // alternating with the runs
      double cpu0 = CpuSeconds();
      auto t0 = Clock::now();
      auto out = manager.TranslateVideoSubtitles(lumaread::Context::Background(), "bench0001", "fr");
      double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      double cpu = CpuSeconds() - cpu0;
      if (!out) {
        std::fprintf(stderr, "translate: %s\n", out.error().message().c_str());
        status = 1;
        break;
      }
      walls.push_back(wall);
      cpus.push_back(cpu);
    }
    if (walls.empty()) continue;
    double ideal = static_cast<double>((batches + conc - 1) / conc) * delay_ms;
    double wall = Median(walls);
    if (floors.empty()) {  // the floor is measured against the plain provider only
      std::printf("%-12d %10.0f %10.0f %7.3fx %10s %12s %14.1f\n", conc, wall, ideal, wall / ideal, "-", "-",
                  Median(cpus) * 1e6 / kCues);
      continue;
    }
    double floor = Median(floors);
    std::printf("%-12d %10.0f %10.0f %7.3fx %10.0f %11.3fx %14.1f\n", conc, wall, ideal, wall / ideal, floor,
                wall / floor, Median(cpus) * 1e6 / kCues);
  }
  }
  for (const auto& p : providers) {
    kill(p.pid, SIGTERM);
    waitpid(p.pid, nullptr, 0);
  }
  stdfs::remove_all(dir);
  return status;
}
