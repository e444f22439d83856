// Vocabulary sync against lumaread-cloud on loopback: the first sync of a
// 20,000-word list to an empty account, then syncs with nothing to do.
//
//   bench_sync sqlite|postgres [WORDS] [RUNS]
//
// References in the same run: the first sync against the same number of
// push-sized POSTs answered by a do-nothing HTTP server (the transport floor),
// the no-change sync against one bare pull request to the same service.

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "account/client.h"
#include "cloud/server.h"
#include "cloud/service.h"
#include "core/fs.h"
#include "core/http_client.h"
#include "core/json.h"
#include "library/store.h"
#include "tests/support/pg_cluster.h"

using namespace lumaread;
using Clock = std::chrono::steady_clock;

namespace {

// Keeps the latest code for each address. Unlike a mailbox, Code does not wait: it returns what is
// stored at that moment, or an empty string if nothing has been sent to the address.
class MemoryMailer : public cloud::Mailer {
 public:
  Status Send(const cloud::MailMessage& m) override {
    // The code is taken as the six characters after the first run of four spaces, so it depends on
    // the mail's layout.
    size_t pos = m.body.find("    ");
    std::lock_guard lock(mu_);
    codes_[m.to] = m.body.substr(pos + 4, 6);
    return Ok();
  }
  std::string Code(const std::string& to) {
    std::lock_guard lock(mu_);
    return codes_[to];
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> codes_;
};

// The library listens with a backlog of 5: a client with more requests in
// flight than that would wait on dropped connection attempts (the service's
// own server listens with a larger one).
struct StandIn : httplib::Server {
  int BindLoopback() {
    int port = bind_to_any_port("127.0.0.1");
    if (port > 0) ::listen(svr_sock_, 128);
    return port;
  }
};

// A server on its own thread, stopped and joined however main returns (a
// joinable thread left behind would end the program with terminate).
struct Serving {
  httplib::Server& server;
  std::thread thread;
  explicit Serving(httplib::Server& s) : server(s), thread([&s] { s.listen_after_bind(); }) {
    while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Serving() {
    server.stop();
    thread.join();
  }
};

// The bench's folder goes however main returns.
struct RemoveOnExit {
  std::filesystem::path dir;
  ~RemoveOnExit() { (void)fs::RemoveAll(dir); }
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// For an even count this takes the upper of the two middle values: 1, 2, 3, 4 gives 3. No samples
// give 0, which the ratios printed at the end check for.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A learner's entry of about the size the word list keeps (FSRS card, one
// context sentence).
std::string WordList(int words) {
  // Each word is distinct, padded to five digits (word00007), which lets the caller expect as many
  // pushed entries as words. Every tenth entry, starting with the first, is marked known and the
  // others saved.
  Json list = Json::array();
  for (int i = 0; i < words; ++i) {
    std::string w = fmt::format("word{:05}", i);
    list.push_back(Json{{"normalizedWord", w},
                        {"word", w},
                        {"status", i % 10 == 0 ? "known" : "saved"},
                        {"savedAt", 1700000000000 + i},
                        {"lastSeenAt", 1700000000000 + i},
                        {"context", "A sentence from the subtitles where the word was met."},
                        {"card",
                         {{"due", 1700086400000 + i},
                          {"stability", 2.3065},
                          {"difficulty", 5.11},
                          {"reps", 1},
                          {"lapses", 0},
                          {"state", 2}}}});
  }
  return DumpJson(list);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_sync sqlite|postgres [WORDS] [RUNS]\n");
    return 2;
  }
  std::string backend = argv[1];
  int words = argc > 2 ? std::atoi(argv[2]) : 20000;
  int runs = argc > 3 ? std::atoi(argv[3]) : 3;

  auto base = fs::CreateTempDir(std::filesystem::temp_directory_path(), "lumaread-sync-bench-");
  if (!base) return 1;
  RemoveOnExit cleanup{*base};
  cloud::Config config;
  config.data_dir = *base;
  config.listen_port = 0;
  config.limits.requests_per_ip_hour = 0;
  config.limits.resend_interval = std::chrono::seconds(0);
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
    db = cloud::OpenPostgres(*info, 16);
  } else {
    db = cloud::OpenSqlite((config.data_dir / "cloud.db").string());
  }
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().message().c_str());
    return 1;
  }
  auto store = std::make_unique<cloud::Store>(std::move(*db));
  if (!store->Migrate()) return 1;
  auto mailer = std::make_unique<MemoryMailer>();
  MemoryMailer* codes = mailer.get();
  cloud::Service service(config, std::move(store), std::move(mailer), std::string(32, 'k'));
  auto server = cloud::HttpServer::Start(service, config);
  if (!server) return 1;
  std::string url = (*server)->BaseUrl();

  // The transport floor: a server that answers every POST at once.
  httplib::Server floor;
  floor.Post("/sync/v1/push", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"version":1,"results":[]})", "application/json");
  });
  int floor_port = floor.bind_to_any_port("127.0.0.1");
  Serving floor_serving(floor);

  // The client's own share: a stand-in that applies every mutation without
  // storing anything (an empty pull, then "applied" with a growing revision).
  StandIn stub;
  std::atomic<int64_t> stub_rev{0};
  stub.Post("/sync/v1/pull", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"version":1,"nextCursor":0,"hasMore":false,"changes":[],"head":0,"serviceId":"stub"})",
                    "application/json");
  });
  stub.Post("/sync/v1/push", [&stub_rev](const httplib::Request& req, httplib::Response& res) {
    Json results = Json::array();
    if (auto body = ParseJson(req.body); body && body->is_object()) {
      auto list = body->find("mutations");
      for (const auto& m : list != body->end() && list->is_array() ? *list : Json::array()) {
        results.push_back(Json{{"mutationId", json::GetString(m, "mutationId")},
                               {"status", "applied"},
                               {"revision", ++stub_rev},
                               {"deleted", json::GetString(m, "operation") == "delete"},
                               {"entry", nullptr}});
      }
    }
    res.set_content(DumpJson(Json{{"version", 1}, {"results", std::move(results)}}), "application/json");
  });
  int stub_port = stub.BindLoopback();
  Serving stub_serving(stub);

  const std::string list = WordList(words);
  std::vector<double> first_ms, floor_ms, stub_ms, idle_ms, next_ms, pull_ms;
  int64_t pushed = 0;
  for (int run = 0; run < runs; ++run) {
    auto dir = *base / fmt::format("device{}", run);
    auto local = library::Store::Open(dir / "lumaread.db", dir / "lib");
    if (!local) return 1;
    if (!(*local)->ReplaceVocabularyJSON(list)) return 1;
    account::Client::Options o;
    o.getenv = [url](const char* n) -> std::optional<std::string> {
      if (std::string_view(n) == "LUMAREAD_API_URL") return url;
      return std::nullopt;
    };
    o.default_api_url = "";
    account::Client client(**local, o);
    std::string email = fmt::format("learner{}@bench.test", run);
    auto ch = client.RequestEmailCode(Context::Background(), email);
    if (!ch) return 1;
    auto session = client.VerifyEmailCode(Context::Background(), email, ch->challengeId, codes->Code(email));
    if (!session) {
      std::fprintf(stderr, "sign-in: %s\n", session.error().message().c_str());
      return 1;
    }

    auto t0 = Clock::now();
    auto first = client.SyncVocabulary(Context::Background());
    first_ms.push_back(Ms(Clock::now() - t0));
    if (!first || first->pushed != words) {
      std::fprintf(stderr, "first sync: %s\n", first ? "not every word pushed" : first.error().message().c_str());
      return 1;
    }
    pushed = first->pushed;

    // The same client and list against the stand-in.
    {
      auto sdir = *base / fmt::format("stub{}", run);
      auto slocal = library::Store::Open(sdir / "lumaread.db", sdir / "lib");
      if (!slocal || !(*slocal)->ReplaceVocabularyJSON(list)) return 1;
      account::Client signer(**slocal, o);
      std::string semail = fmt::format("stub{}@bench.test", run);
      auto sch = signer.RequestEmailCode(Context::Background(), semail);
      if (!sch || !signer.VerifyEmailCode(Context::Background(), semail, sch->challengeId, codes->Code(semail))) return 1;
      account::Client::Options so = o;
      std::string stub_url = fmt::format("http://127.0.0.1:{}", stub_port);
      so.getenv = [stub_url](const char* n) -> std::optional<std::string> {
        if (std::string_view(n) == "LUMAREAD_API_URL") return stub_url;
        return std::nullopt;
      };
      account::Client sclient(**slocal, so);
      auto s0 = Clock::now();
      auto sr = sclient.SyncVocabulary(Context::Background());
      stub_ms.push_back(Ms(Clock::now() - s0));
      if (!sr || sr->pushed != words) {
        std::fprintf(stderr, "stand-in sync: %s\n", sr ? "not every word pushed" : sr.error().message().c_str());
        return 1;
      }
    }

    // The same number of push requests of the same size to the floor server.
    {
      http::Client http("bench");
      std::string body = DumpJson(Json{{"version", 1}, {"deviceId", "d"}, {"mutations", Json::array()}});
      body += std::string(list.size() / static_cast<size_t>(words) * 20, ' ');
      auto f0 = Clock::now();
      for (int i = 0; i < (words + 19) / 20; ++i) {
        http::Request r;
        r.method = "POST";
        r.url = fmt::format("http://127.0.0.1:{}/sync/v1/push", floor_port);
        r.body = body;
        r.headers = {{"Content-Type", "application/json"}};
        if (!http.Do(Context::Background(), r)) return 1;
      }
      floor_ms.push_back(Ms(Clock::now() - f0));
    }

    for (int i = 0; i < 5; ++i) {
      auto t1 = Clock::now();
      auto idle = client.SyncVocabulary(Context::Background());
      (i == 0 ? next_ms : idle_ms).push_back(Ms(Clock::now() - t1));
      if (!idle || idle->pushed + idle->pulled != 0) {
        std::fprintf(stderr, "no-change sync did work\n");
        return 1;
      }
      // One bare pull request with the same session.
      http::Client http("bench");
      http::Request r;
      r.method = "POST";
      r.url = url + "/sync/v1/pull";
      r.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + session->sessionToken}};
      r.body = R"({"version":1,"cursor":1000000000,"limit":100})";
      auto p0 = Clock::now();
      auto resp = http.Do(Context::Background(), r);
      pull_ms.push_back(Ms(Clock::now() - p0));
      if (!resp || resp->status != 200) return 1;
    }
  }

  double first = Median(first_ms), fl = Median(floor_ms), idle = Median(idle_ms), pull = Median(pull_ms);
  double next = Median(next_ms), alone = Median(stub_ms);
  std::printf("backend %s, %d words, %d runs (medians)\n", backend.c_str(), words, runs);
  std::printf("first sync:      %9.1f ms  (%lld pushed; %d push requests to a do-nothing server: %.1f ms, ratio %.1f)\n",
              first, static_cast<long long>(pushed), (words + 19) / 20, fl, fl > 0 ? first / fl : 0);
  std::printf("client alone:    %9.1f ms  (the same first sync against a stand-in that stores nothing, ratio %.1f)\n",
              alone, fl > 0 ? alone / fl : 0);
  // The first one after the upload also moves the cursor past the device's
  // own changes; later ones find the cursor current.
  std::printf("next sync:       %9.1f ms  (no change; ratio to one bare pull %.1f)\n", next, pull > 0 ? next / pull : 0);
  std::printf("no-change sync:  %9.1f ms  (one bare pull request: %.2f ms, ratio %.1f)\n", idle, pull,
              pull > 0 ? idle / pull : 0);
  return 0;
}
