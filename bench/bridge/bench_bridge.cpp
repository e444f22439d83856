// Bridge speed figures.
//   bench_bridge serve <work dir> <media file>   serves the file as a library video; prints the
//                                                media URL, runs until standard input closes
//   bench_bridge media <url> <file size> <seconds> <connections>
//                                                1 MiB range requests at random offsets; prints MB/s
//   bench_bridge burst <rounds> <name>=<port>...  per round and server in turn: holds 50 connections
//                                                open, opens 100 more back to back; prints the worst
//                                                and median connect time, median over rounds
//   bench_bridge events <streams>                one broadcast to many open event streams while
//                                                /v1/health keeps being asked; prints latencies

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bridge/server.h"
#include "library/store.h"
#include "tasks/manager.h"
#include "toolchain/manager.h"

using namespace lumaread;
using Clock = std::chrono::steady_clock;
namespace stdfs = std::filesystem;

namespace {

// Libcurl takes a return value other than the size it handed over as a write error and aborts the
// transfer, so the full s * n goes back. The counter must point to an int64_t.
size_t Discard(char*, size_t s, size_t n, void* counter) {
  *static_cast<int64_t*>(counter) += static_cast<int64_t>(s * n);
  return s * n;
}

// Members are destroyed in reverse order of declaration, so the server goes first and the store
// last. Keep this order, since each later part is built from pointers or references to the earlier
// ones.
struct App {
  std::unique_ptr<library::Store> store;
  std::unique_ptr<toolchain::Manager> tools;
  std::unique_ptr<tasks::Manager> tasks;
  std::unique_ptr<bridge::Server> server;

  // On failure it prints the error and may leave some members null, which the destructor allows
  // for. Port() needs a Boot that succeeded.
  bool Boot(const stdfs::path& work) {
    auto s = library::Store::Open(work / "lumaread.db", work / "library");
    if (!s) {
      std::cerr << s.error().message() << "\n";
      return false;
    }
    store = std::move(*s);
    toolchain::Options o;
    o.app_data_dir = work / "appdata";
    tools = std::make_unique<toolchain::Manager>(o);
    tasks = std::make_unique<tasks::Manager>(*store, *tools);
    bridge::Config c;
    // Port 0 lets the system pick a free port, which is then read back through Addr() or
    // BaseURL().
    c.Port = 0;
    c.Store = store.get();
    c.Tasks = tasks.get();
    c.Toolchain = tools.get();
    server = bridge::NewServer(c);
    if (auto st = server->Start(); !st) {
      std::cerr << st.error().message() << "\n";
      return false;
    }
    return true;
  }
  int Port() const { return std::stoi(server->Addr().substr(server->Addr().rfind(':') + 1)); }
  ~App() {
    // The destructor body runs before the members go, so the tasks, tools and store still exist
    // while the server winds down, for at most three seconds.
    if (server) (void)server->Shutdown(Context::WithTimeout(Context::Background(), std::chrono::seconds(3)));
  }
};

int Serve(const stdfs::path& work, const stdfs::path& media) {
  App app;
  if (!app.Boot(work)) return 1;
  library::VideoItem v;
  v.VideoID = "bench0001";
  v.Title = "bench";
  v.FolderPath = media.parent_path().string();
  v.MediaPath = media.string();
  if (!app.store->UpsertVideo(v)) return 1;
  // std::endl flushes, so a script reading through a pipe gets the URL at once, although the
  // process now waits on its input.
  std::cout << app.server->BaseURL() << "/v1/media/bench0001" << std::endl;
  std::string line;
  // Input lines are ignored; end of file ends the loop, and leaving the function shuts the server
  // down through App's destructor.
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

// Each connection is a thread with its own curl handle, and only the two atomic totals are shared.
// The size must be at least 1 MiB, or there is no whole chunk to pick.
int Media(const std::string& url, int64_t size, int seconds, int connections) {
  constexpr int64_t kChunk = 1 << 20;
  std::atomic<int64_t> total{0};
  std::atomic<int> failures{0};
  auto end = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int t = 0; t < connections; ++t) {
    threads.emplace_back([&, t] {
      // Fixed seeds give each connection its own sequence of offsets, the same in every run, so
      // runs can be compared.
      std::mt19937_64 rng(static_cast<uint64_t>(t) + 1);
      // Picks among whole chunks only: a file of 2.5 MiB gives indexes 0 and 1. The trailing half
      // is never requested, so each range can be answered in full.
      std::uniform_int_distribution<int64_t> pick(0, size / kChunk - 1);
      // One handle serves all the thread's requests, which lets libcurl keep the connection open
      // between them.
      CURL* c = curl_easy_init();
      int64_t got = 0;
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Discard);
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &got);
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
      while (Clock::now() < end) {
        int64_t start = pick(rng) * kChunk;
        // HTTP ranges include their last byte, hence the -1: chunk 1 is 1048576-2097151.
        std::string range = std::to_string(start) + "-" + std::to_string(start + kChunk - 1);
        curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
        got = 0;
        long status = 0;
        if (curl_easy_perform(c) != CURLE_OK) {
          ++failures;
          continue;
        }
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        // A 200 would mean the range was ignored and the whole file sent. Such an answer counts as
        // failed, though its bytes still enter the total.
        if (status != 206 || got != kChunk) ++failures;
        total += got;
      }
      curl_easy_cleanup(c);
    });
  }
  for (auto& t : threads) t.join();
  double mb = static_cast<double>(total) / (1 << 20);
  std::printf("%.1f MiB/s (%d failed requests)\n", mb / seconds, failures.load());
  return failures == 0 ? 0 : 1;
}

// Returns a connected loopback socket that the caller must close, or -1. A failed socket() needs
// no test of its own, because connect on -1 fails too.
int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  return fd;
}

// Connect times of `count` connections opened back to back while `held`
// others stay open, in ms; empty when a connect failed.
std::vector<double> BurstOnce(int port, int held, int count) {
  std::vector<int> fds;
  std::vector<double> ms;
  bool ok = true;
  for (int i = 0; i < held && ok; ++i) {
    int fd = Connect(port);
    ok = fd >= 0;
    if (ok) fds.push_back(fd);
  }
  // Let the server take in the held connections before the burst.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int i = 0; i < count && ok; ++i) {
    auto t = Clock::now();
    int fd = Connect(port);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    ok = fd >= 0;
    if (ok) fds.push_back(fd);
  }
  // Nothing is closed until the burst is over, so the last connect happens with 149 others open
  // when called with 50 and 100.
  for (int fd : fds) ::close(fd);
  if (!ok) ms.clear();
  std::sort(ms.begin(), ms.end());
  return ms;
}

// Sorts its own copy. An even count gives the upper middle value, so 1, 2, 3, 4 yields 3; no
// samples yield 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Servers take turns within each round, so a change in machine load falls on all of them rather
// than on one. A failed round adds no sample but makes the exit code 1.
int Burst(int rounds, const std::vector<std::pair<std::string, int>>& servers) {
  constexpr int kHeld = 50;
  constexpr int kCount = 100;
  std::vector<std::vector<double>> worst(servers.size()), median(servers.size());
  int rc = 0;
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < servers.size(); ++i) {
      auto ms = BurstOnce(servers[i].second, kHeld, kCount);
      if (ms.empty()) {
        std::printf("  %s: a connect failed\n", servers[i].first.c_str());
        rc = 1;
        continue;
      }
      worst[i].push_back(ms.back());
      median[i].push_back(ms[ms.size() / 2]);
      // Time for the server to let go of the closed connections.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
  for (size_t i = 0; i < servers.size(); ++i) {
    std::printf("  %-7s worst connect per round:", (servers[i].first + ":").c_str());
    for (double w : worst[i]) std::printf(" %.2f", w);
    std::printf(" ms; median worst %.2f ms, median connect %.3f ms\n", Median(worst[i]), Median(median[i]));
  }
  return rc;
}

int Events(int streams) {
  auto work = stdfs::temp_directory_path() / ("bench_bridge_events_" + std::to_string(::getpid()));
  stdfs::create_directories(work);
  int rc = 0;
  {
    // The inner block ends App's life before the work folder holding its database is removed.
    App app;
    if (!app.Boot(work)) return 1;
    const int port = app.Port();
    std::vector<int> fds;
    // Text received so far, one buffer per stream, kept across both waits: the searched text may
    // arrive split over two reads.
    std::vector<std::string> seen(static_cast<size_t>(streams));
    const std::string req = "GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < streams; ++i) {
      int fd = Connect(port);
      if (fd < 0 || ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) < 0) return 1;
      fds.push_back(fd);
    }
    // Read until every stream is connected, then until every one has the event.
    auto read_until = [&](const std::string& text, std::vector<double>* arrival, Clock::time_point t0) {
      std::vector<bool> done(fds.size(), false);
      size_t left = fds.size();
      auto deadline = Clock::now() + std::chrono::seconds(30);
      while (left > 0 && Clock::now() < deadline) {
        std::vector<pollfd> p;
        for (int fd : fds) p.push_back({fd, POLLIN, 0});
        // The one-second timeout brings the loop back to check its 30-second deadline even when no
        // stream has data.
        if (::poll(p.data(), p.size(), 1000) <= 0) continue;
        // One time stamp serves all streams ready in this pass, so reading and searching the
        // earlier ones does not inflate the later ones' latency.
        auto now = Clock::now();
        for (size_t i = 0; i < p.size(); ++i) {
          if (done[i] || !(p[i].revents & POLLIN)) continue;
          char buf[4096];
          ssize_t n = ::recv(fds[i], buf, sizeof buf, 0);
          if (n <= 0) continue;
          seen[i].append(buf, static_cast<size_t>(n));
          if (seen[i].find(text) != std::string::npos) {
            done[i] = true;
            --left;
            if (arrival) arrival->push_back(std::chrono::duration<double, std::milli>(now - t0).count());
          }
        }
      }
      return left == 0;
    };
    // The broadcast must wait for this greeting on every stream, or a stream still being set up
    // could miss the event.
    if (!read_until(": connected", nullptr, Clock::now())) {
      std::cerr << "not all streams connected\n";
      return 1;
    }

    std::atomic<bool> stop{false};
    // Written only by the health thread and read only after its join, so it needs no lock.
    std::vector<double> health;
    std::thread health_thread([&] {
      CURL* c = curl_easy_init();
      int64_t got = 0;
      std::string url = app.server->BaseURL() + "/v1/health";
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Discard);
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &got);
      while (!stop) {
        auto t = Clock::now();
        long status = 0;
        // A failed request leaves status at 0 and adds no sample, so the figures cover successful
        // answers only.
        if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (status == 200) health.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
      }
      curl_easy_cleanup(c);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<double> arrival;
    // Taken before Broadcast, and reading starts after it returns, so every arrival time includes
    // the whole call.
    auto t0 = Clock::now();
    app.tasks->Broadcast("bench.event", Json{{"n", 1}});
    bool all = read_until("event: bench.event", &arrival, t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
    health_thread.join();
    for (int fd : fds) ::close(fd);

    std::sort(arrival.begin(), arrival.end());
    std::sort(health.begin(), health.end());
    if (!all || arrival.empty()) {
      std::cerr << "only " << arrival.size() << " of " << streams << " streams got the event\n";
      rc = 1;
    } else {
      std::printf("%d streams: broadcast reached all in median %.2f ms, worst %.2f ms\n", streams,
                  arrival[arrival.size() / 2], arrival.back());
    }
    if (health.empty()) {
      std::printf("/v1/health: no answer during the broadcast\n");
      rc = 1;
    } else {
      std::printf("/v1/health meanwhile: %zu answers, median %.2f ms, worst %.2f ms\n", health.size(),
                  health[health.size() / 2], health.back());
    }
  }
  stdfs::remove_all(work);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // Must run before any thread starts, as libcurl's global set-up is not thread-safe in every
  // build.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 3 && a[0] == "serve") return Serve(a[1], a[2]);
  if (a.size() == 5 && a[0] == "media") return Media(a[1], std::stoll(a[2]), std::stoi(a[3]), std::stoi(a[4]));
  if (a.size() >= 3 && a[0] == "burst") {
    std::vector<std::pair<std::string, int>> servers;
    for (size_t i = 2; i < a.size(); ++i) {
      // Splits at the first equals sign: ours=8080 becomes the name ours and port 8080.
      auto eq = a[i].find('=');
      if (eq == std::string::npos) return 2;
      servers.emplace_back(a[i].substr(0, eq), std::stoi(a[i].substr(eq + 1)));
    }
    return Burst(std::stoi(a[1]), servers);
  }
  if (a.size() == 2 && a[0] == "events") return Events(std::stoi(a[1]));
  if (a.empty()) return Events(200);
  std::cerr << "usage: bench_bridge serve <dir> <file> | media <url> <size> <seconds> <conns> |"
               " burst <rounds> <name>=<port>... | events <n>\n";
  return 2;
}
