// Load on lumaread-cloud: simulated devices that each sign in by e-mail code
// and then read and write their profile, all at once, new connection per
// request as the desktop client makes them.
//
//   bench_cloud load sqlite|postgres DEVICES ROUNDS
//   bench_cloud get URL DEVICES ROUNDS      (the reference: plain GETs)

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cloud/server.h"
#include "cloud/service.h"
#include "core/fs.h"
#include "core/json.h"
#include "tests/support/pg_cluster.h"

using namespace lumaread;
using Clock = std::chrono::steady_clock;

namespace {

// Codes land here instead of in a mailbox.
class MemoryMailer : public cloud::Mailer {
 public:
  // The code is the six characters right after the first run of four spaces in the body, so this
  // depends on the layout of the mail text. A later mail to the same address replaces the earlier
  // code.
  Status Send(const cloud::MailMessage& m) override {
    size_t pos = m.body.find("    ");
    std::lock_guard lock(mu_);
    codes_[m.to] = m.body.substr(pos + 4, 6);
    // Waiting threads each look for a different address. Waking just one could pick a thread whose
    // code has not come yet and leave the right one asleep.
    cv_.notify_all();
    return Ok();
  }
  // Blocks until Send has stored a code for this address. The condition is tested before sleeping,
  // so a code that arrived earlier is returned at once. The entry stays in the map.
  std::string Wait(const std::string& to) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return codes_.count(to) > 0; });
    return codes_[to];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::string> codes_;
};

// Shared by the device threads, which write through Add under the mutex. Report and the merging in
// Load read the fields without locking, so they must run after the threads are joined.
struct Tally {
  std::mutex mu;
  std::vector<double> ms;  // every request's latency
  // Rate-limit answers are kept apart from errors, so they do not affect the exit status.
  int designed_429 = 0;
  int errors = 0;
  std::vector<std::string> samples;
  // Timed passes status 0 when no response came, and that lands in the error branch with the other
  // statuses outside 200 to 299.
  void Add(double v, int status, const std::string& what) {
    std::lock_guard lock(mu);
    ms.push_back(v);
    if (status == 429) {
      designed_429++;
    } else if (status < 200 || status > 299) {
      errors++;
      if (samples.size() < 5) samples.push_back(fmt::format("{} -> {}", what, status));
    }
  }
};

// Picks the sample at the rounded rank instead of interpolating. With 200 samples and p = 0.99 the
// index is 0.99 * 199 + 0.5 = 197.51, cut to 197. The vector is taken by value because sorting
// would reorder the caller's samples.
double Pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

// seconds > 0: the whole run's rate as well.
void Report(const std::string& name, Tally& t, double seconds) {
  // The rate divides by wall time, not by summed latencies, because requests overlap: 1,000
  // requests in 2 s give 500 req/s.
  std::string rate = seconds > 0 ? fmt::format(" in {:.2f}s: {:.0f} req/s,", seconds, t.ms.size() / seconds) : ":";
  std::printf("%-9s requests %zu%s p50 %.2f ms, p99 %.2f ms, 429 %d, errors %d\n", name.c_str(), t.ms.size(),
              rate.c_str(), Pct(t.ms, 0.5), Pct(t.ms, 0.99), t.designed_429, t.errors);
  for (const auto& s : t.samples) std::printf("  error: %s\n", s.c_str());
}

// Runs one request and records it. The body is overwritten only if a response arrived, otherwise
// it keeps its former content. The returned status is 0 when the request got no response.
int Timed(Tally& t, const std::string& what, const std::function<httplib::Result()>& fn, std::string* body) {
  auto start = Clock::now();
  auto res = fn();
  // The clock is read before Add takes its lock, so waiting for other threads' bookkeeping is not
  // counted as latency.
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  int status = res ? res->status : 0;
  if (res && body) *body = res->body;
  t.Add(ms, status, what);
  return status;
}

httplib::Client NewClient(const std::string& host, int port) {
  httplib::Client c(host, port);
  c.set_keep_alive(false);
  c.set_connection_timeout(30, 0);
  c.set_read_timeout(30, 0);
  return c;
}

// Returns 1 when the setup fails, 2 when a request counted as an error, and 0 otherwise.
int Load(const std::string& backend, int devices, int rounds) {
  auto base = fs::CreateTempDir(std::filesystem::temp_directory_path(), "lumaread-cloud-bench-");
  if (!base) return 1;
  cloud::Config config;
  config.data_dir = *base;
  // Port 0 lets the system choose a free port, which is read back from the server once it has
  // started.
  config.listen_port = 0;
  config.limits.requests_per_ip_hour = 0;  // every device comes from 127.0.0.1
  // Declared ahead of the database and the service, so the cluster is destroyed after them.
  std::shared_ptr<testing::PgCluster> pg;
  Result<std::unique_ptr<cloud::Database>> db = Fail("no backend");
  if (backend == "postgres") {
    auto c = testing::PgCluster::StartDurable();
    if (!c) {
      std::fprintf(stderr, "postgres: %s\n", c.error().message().c_str());
      return 1;
    }
    pg = *c;
    auto info = pg->CreateDatabase();
    if (!info) return 1;
    config.postgres = *info;
    db = cloud::OpenPostgres(*info, 16);
  } else {
    db = cloud::OpenSqlite((config.data_dir / "cloud.db").string());
  }
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().message().c_str());
    return 1;
  }
  auto store = std::make_unique<cloud::Store>(std::move(*db));
  if (auto st = store->Migrate(); !st) return 1;
  auto mailer = std::make_unique<MemoryMailer>();
  // Ownership of the mailer moves to the service below. This pointer is how the device threads
  // still reach the codes.
  MemoryMailer* codes = mailer.get();
  cloud::Service service(config, std::move(store), std::move(mailer), std::string(32, 'k'));
  auto server = cloud::HttpServer::Start(service, config);
  if (!server) return 1;
  int port = (*server)->port();

  Tally signin, api;
  // One place for each device and one for this thread, so 50 devices need 51 arrivals. It is
  // passed twice: once to release the devices together, once when the last has finished.
  std::barrier sync(devices + 1);
  std::vector<std::thread> threads;
  for (int d = 0; d < devices; ++d) {
    // The device number is copied because the loop changes it. The rest is captured by reference,
    // which holds because the threads are joined before these locals go away.
    threads.emplace_back([&, d] {
      std::string email = fmt::format("device{}@bench.test", d);
      sync.arrive_and_wait();
      auto c = NewClient("127.0.0.1", port);
      std::string body;
      Timed(signin, "request",
            [&] { return c.Post("/auth/email/request", fmt::format(R"({{"email":"{}","language":"en"}})", email),
                                "application/json"); },
            &body);
      auto j = ParseJson(body);
      std::string challenge = j ? json::GetString(*j, "challengeId") : "";
      // This wait sits between the two timed calls, so mail delivery adds nothing to the recorded
      // latencies.
      std::string code = codes->Wait(email);
      Timed(signin, "verify",
            [&] {
              return c.Post("/auth/email/verify",
                            fmt::format(R"({{"email":"{}","challengeId":"{}","code":"{}"}})", email, challenge, code),
                            "application/json");
            },
            &body);
      j = ParseJson(body);
      std::string token = j ? json::GetString(*j, "sessionToken") : "";
      httplib::Headers auth = {{"Authorization", "Bearer " + token}};
      for (int r = 0; r < rounds; ++r) {
        Timed(api, "/me", [&] { return c.Get("/me", auth); }, nullptr);
        Timed(api, "/me/profile",
              [&] {
                // Alternates ja (even rounds) and fr (odd rounds), so consecutive writes send
                // different values.
                return c.Post("/me/profile", auth, r % 2 ? R"({"nativeLanguage":"fr"})" : R"({"nativeLanguage":"ja"})",
                              "application/json");
              },
              nullptr);
      }
      sync.arrive_and_wait();
    });
  }
  sync.arrive_and_wait();
  // Timing runs from one barrier to the next, which leaves thread creation and joining out of the
  // rate.
  auto start = Clock::now();
  sync.arrive_and_wait();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& t : threads) t.join();
  // Merged field by field, since a struct holding a mutex cannot be copied. Error samples are left
  // out because the two separate reports print them.
  Tally all;
  all.ms = signin.ms;
  all.ms.insert(all.ms.end(), api.ms.begin(), api.ms.end());
  all.designed_429 = signin.designed_429 + api.designed_429;
  all.errors = signin.errors + api.errors;
  std::printf("%s, %d devices, %d rounds of /me + /me/profile:\n", backend.c_str(), devices, rounds);
  // No rate for the separate phases: one device may still be signing in while another is already
  // in its rounds, so neither has a wall time of its own.
  Report("  sign-in", signin, 0);
  Report("  me+prof", api, 0);
  Report("  all", all, seconds);
  (*server)->Stop();
  (void)fs::RemoveAll(*base);
  return all.errors == 0 ? 0 : 2;
}

int Get(const std::string& url, int devices, int rounds) {
  // url: http://127.0.0.1:PORT/path
  std::string rest = url.substr(7);
  std::string host = rest.substr(0, rest.find(':'));
  // stoi stops at the first character that is not a digit, so "8080/x" gives 8080.
  int port = std::stoi(rest.substr(rest.find(':') + 1));
  std::string path = rest.substr(rest.find('/'));
  Tally t;
  std::barrier sync(devices + 1);
  std::vector<std::thread> threads;
  for (int d = 0; d < devices; ++d) {
    threads.emplace_back([&] {
      sync.arrive_and_wait();
      auto c = NewClient(host, port);
      // Matches the number of requests a device makes in Load: two for sign-in and two per round,
      // so 10 rounds give 22.
      for (int r = 0; r < 2 * rounds + 2; ++r) Timed(t, path, [&] { return c.Get(path); }, nullptr);
      sync.arrive_and_wait();
    });
  }
  sync.arrive_and_wait();
  auto start = Clock::now();
  sync.arrive_and_wait();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& th : threads) th.join();
  std::printf("reference GET %s, %d devices, %d requests each:\n", url.c_str(), devices, 2 * rounds + 2);
  Report("  all", t, seconds);
  return t.errors == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty()) {
    // make bench runs every program bare; the figures come from compare.sh.
    std::printf("bench_cloud: see bench/cloud/compare.sh for the load figures\n");
    return 0;
  }
  if (a.size() == 4 && a[0] == "load") return Load(a[1], std::stoi(a[2]), std::stoi(a[3]));
  if (a.size() == 4 && a[0] == "get") return Get(a[1], std::stoi(a[2]), std::stoi(a[3]));
  std::fprintf(stderr, "usage: bench_cloud load sqlite|postgres DEVICES ROUNDS | get URL DEVICES ROUNDS\n");
  return 2;
}
