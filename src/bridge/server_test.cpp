// The bridge over real loopback HTTP: a real store in a temporary folder, the
// real task manager, libcurl as the client.

#include "bridge/server.h"
#include "bridge/test_jpeg.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "bridge/content.h"
#include "core/process.h"
#include "library/store.h"
#include "tasks/manager.h"
#include "tests/support/temp_dir.h"
#include "toolchain/manager.h"

namespace lumaread::bridge {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;

// Status stays 0 when the transfer ends before a status line arrives, so a check for a real status
// then fails instead of passing by chance.
struct Reply {
  long status = 0;
  // OnHeader assigns by name, so a header sent twice leaves its last value here.
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  // The lookup is exact, so callers pass lower-case names. An absent header and an empty one both
  // give "", and the tests use that to show that a header carries no value.
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  // Parsing runs with exceptions off: a body that is not JSON gives a discarded value rather than
  // an exception from the parser.
  Json JSON() const { return Json::parse(body, nullptr, false); }
};

// libcurl may hand over one body in several pieces, hence the append. Returning anything but the
// full byte count would make it abort the transfer.
size_t OnBody(char* p, size_t s, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, s * n);
  return s * n;
}
// Runs once per header line. The status line "HTTP/1.1 200 OK" and the closing blank line have no
// colon and are passed over, but their bytes still have to be reported as consumed.
size_t OnHeader(char* p, size_t s, size_t n, void* out) {
  std::string line(p, s * n);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return s * n;
}

// Runs one complete exchange on a fresh handle, so no connection is reused between calls. It
// returns after the response has ended, which makes it unfit for the endless event stream; RawConn
// serves that. A transfer error is recorded as a test failure, and the Reply comes back with
// whatever arrived.
Reply Call(const std::string& method, const std::string& url, const std::vector<std::string>& headers = {},
           const std::optional<std::string>& body = std::nullopt) {
  Reply r;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would be unwelcome in a process that
  // also runs the server's threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
  // HEAD needs NOBODY. Set as a custom method name, libcurl would still wait for the body that
  // Content-Length announces and run into the timeout.
  if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  // POSTFIELDS keeps the pointer without copying, so body has to outlive the transfer. The
  // explicit size lets the body contain zero bytes. A POST without a body goes out under its
  // method name alone.
  if (body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  // An entry here replaces the header libcurl would send itself, which is how a test sends a
  // foreign Host. The list is used during the transfer and can be freed only after it.
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
  CURLcode rc = curl_easy_perform(c);
  EXPECT_EQ(rc, CURLE_OK) << method << " " << url << ": " << curl_easy_strerror(rc);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return r;
}

// A raw client connection, for streams and malformed requests.
class RawConn {
 public:
  // rcvbuf > 0: a receive buffer that small, so an unread response backs up.
  explicit RawConn(int port, int rcvbuf = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before connect because the TCP window scale is settled in the handshake, from the buffer
    // size at that moment.
    if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Returns once the kernel has finished the handshake, which can be before the server accepts
    // the connection. The burst test measures exactly this step.
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~RawConn() { Close(); }
  // Resetting fd_ makes a second call harmless. Otherwise the destructor could close a descriptor
  // number that another thread has been given in the meantime.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a signal that ends the
  // process. A failed assertion leaves Send, not the test that called it.
  void Send(const std::string& s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size())); }
  // Reads until text appears in everything read so far (true) or the
  // connection ends / time runs out (false).
  bool ReadUntil(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    // One deadline covers the whole call. Every poll gets just the time that is left, so data
    // trickling in cannot stretch the limit.
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The search restarts at searched_ rather than at the newest bytes, so a text split across two
    // receives is still found.
    while (data_.find(text, searched_) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // Zero is an orderly close by the server and a negative result is an error; both end the
      // wait.
      if (n <= 0) return false;
      data_.append(buf, static_cast<size_t>(n));
    }
    // Moving behind the match makes successive calls check order and count. After the 8 bytes of
    // ": ping\n\n" found at offset 200, the next search starts at 208 and needs a second ping.
    searched_ = data_.find(text, searched_) + text.size();
    return true;
  }
  // Reads until at least n bytes arrived in all (true) or the connection
  // ends / time runs out (false).
  bool ReadAtLeast(size_t n, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[65536];
    // Counts everything received since the connection opened, headers and bytes taken in by
    // ReadUntil included, so callers add the header length to n. The search position stays where
    // it was.
    while (data_.size() < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
      if (r <= 0) return false;
      data_.append(buf, static_cast<size_t>(r));
    }
    return true;
  }
  // True when the server closed the connection within limit.
  bool ClosedWithin(std::chrono::milliseconds limit) {
    // Polls in slices of 100 ms, so it may overrun the limit by about one slice. A reset counts as
    // closed just like an orderly end, and data that arrives first is kept for later checks.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 100};
      if (::poll(&p, 1, 100) > 0) {
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return true;
        data_.append(buf, static_cast<size_t>(n));
      }
    }
    return false;
  }
  const std::string& data() const { return data_; }

 private:
  int fd_ = -1;
  // Holds all bytes received so far and is not trimmed; searched_ is an offset into it.
  std::string data_;
  size_t searched_ = 0;
};

// Both the server's configuration and Auth() take it from here, so the two sides agree by
// construction.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

// Gives each test its own folder, store, managers and running server. Stop followed by Boot
// restarts the server with other settings over the same folder, so the database and the files
// written earlier are still there.
class BridgeServerTest : public ::testing::Test {
 protected:
  void SetUp() override { Boot(kToken); }
  void TearDown() override { Stop(); }

  // Builds store, tools, tasks and server in that order, because each later one refers to earlier
  // ones. Call Stop first when a server is running: assigning store_ would otherwise destroy a
  // store that the old task manager still refers to.
  void Boot(const std::string& token, std::function<void(Config&)> tweak = nullptr) {
    auto store = library::Store::Open(dir_ / "lumaread.db", dir_ / "library");
    // A fatal failure here leaves only Boot. During SetUp, gtest then skips the test body.
    ASSERT_TRUE(store) << store.error().message();
    store_ = std::move(*store);
    toolchain::Options topts;
    topts.app_data_dir = dir_ / "appdata";
    // Nothing may be fetched from outside: tool sources point at a closed port.
    topts.ytdlp_release_base = "http://127.0.0.1:9";
    topts.ffmpeg_linux_base = "http://127.0.0.1:9";
    tools_ = std::make_unique<toolchain::Manager>(topts);
    tasks::ManagerOptions mopts;
    mopts.thumbnail_host = "http://127.0.0.1:9";
    tasks_ = std::make_unique<tasks::Manager>(*store_, *tools_, mopts);
    Config cfg;
    // With port 0 the system picks a free one, so test runs in parallel do not collide. The number
    // is known only after Start.
    cfg.Port = 0;
    cfg.Token = token;
    cfg.AppDataDir = (dir_ / "appdata").string();
    cfg.Store = store_.get();
    cfg.Tasks = tasks_.get();
    cfg.Toolchain = tools_.get();
    cfg.OnOpenVideo = [this](const std::string& id) { opened_.push_back(id); };
    cfg.OnFocusDesktop = [this] { ++focused_; };
    cfg.ThumbnailHost = "http://127.0.0.1:9";
    // Runs after the defaults are filled in and before the server is made, so a test can override
    // any setting above.
    if (tweak) tweak(cfg);
    server_ = NewServer(cfg);
    ASSERT_TRUE(server_->Start());
    // Read after Start, since the port does not exist earlier, and again after each restart.
    base_ = server_->BaseURL();
  }
  // Takes things down in reverse order of Boot: the server holds plain pointers to the other
  // three, and the task manager refers to the store and the tools. The null check serves tests
  // that have already shut the server down themselves.
  void Stop() {
    if (server_) {
      // Success within three seconds is expected after every test that leaves its server running,
      // so a request that refuses to end shows up here too.
      EXPECT_TRUE(server_->Shutdown(Context::WithTimeout(Context::Background(), std::chrono::seconds(3))));
    }
    server_.reset();
    tasks_.reset();
    tools_.reset();
    store_.reset();
  }
  int Port() const { return std::stoi(server_->Addr().substr(server_->Addr().rfind(':') + 1)); }

  // A library video with a media file of n bytes and an optional folder.
  library::VideoItem AddVideo(const std::string& id, size_t media_bytes = 4096) {
    stdfs::path folder = dir_ / "library" / ("Video [" + id + "]");
    std::string media(media_bytes, '\0');
    // Byte i is 'a' + i % 26, so byte 100 is 'w'. A range served from the wrong offset differs
    // from the expected text unless the shift is a multiple of 26.
    for (size_t i = 0; i < media.size(); ++i) media[i] = static_cast<char>('a' + i % 26);
    dir_.Write("library/Video [" + id + "]/video.mp4", media);
    library::VideoItem v;
    v.VideoID = id;
    v.Title = "Video " + id;
    v.SourceURL = "https://www.youtube.com/watch?v=" + id;
    v.FolderPath = folder.string();
    v.MediaPath = (folder / "video.mp4").string();
    v.MediaSize = static_cast<int64_t>(media_bytes);
    // The record returned is the store's result, not the local v; tests take their paths from it.
    auto saved = store_->UpsertVideo(v);
    EXPECT_TRUE(saved) << saved.error().message();
    return *saved;
  }

  // The port changes with a restart, so build URLs after the last Boot.
  std::string Url(const std::string& path) const { return base_ + path; }
  std::string Auth() const { return std::string("X-Lumaread-Token: ") + kToken; }

  // Declared first and so destroyed last, after the members that work on files inside it. The
  // members below follow the order in which Boot creates them.
  testing::TempDir dir_;
  std::unique_ptr<library::Store> store_;
  std::unique_ptr<toolchain::Manager> tools_;
  std::unique_ptr<tasks::Manager> tasks_;
  std::unique_ptr<Server> server_;
  std::string base_;
  // Filled by the OnOpenVideo callback; tests read it once the reply to the request that caused
  // the call is in.
  std::vector<std::string> opened_;
  // Atomic because the callback runs on the server's side while the test thread reads the count.
  std::atomic<int> focused_{0};
};

TEST_F(BridgeServerTest, HealthReportsConfiguration) {
  Reply r = Call("GET", Url("/v1/health"));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.body.back(), '\n');
  Json j = r.JSON();
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["app"], "Lumaread Desktop");
  EXPECT_EQ(j["version"], "0.1.1");
  // The configured port is reported, here 0, not the one the system picked; that one appears in
  // BaseURL.
  EXPECT_EQ(j["port"], 0);
  EXPECT_EQ(j["tokenRequired"], true);
  EXPECT_TRUE(j["toolchain"].is_object());
  EXPECT_THAT(server_->BaseURL(), ::testing::StartsWith("http://127.0.0.1:"));
  // An unknown path is a 404, while a known path with the wrong method is a 405 that names the
  // allowed ones.
  EXPECT_EQ(Call("GET", Url("/v1/nothing")).status, 404);
  Reply wrong = Call("PUT", Url("/v1/health"));
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.Header("allow"), "GET, HEAD");
}

TEST_F(BridgeServerTest, OriginAndHostChecks) {
  const std::vector<std::string> routes = {"/v1/health", "/v1/videos", "/v1/downloads", "/v1/media/abcd1234"};
  for (const auto& path : routes) {
    // OPTIONS is included so that a preflight from a foreign origin fails as well. Without an
    // allow-origin header in the reply, a browser also keeps the answer from the page.
    for (const char* method : {"GET", "OPTIONS"}) {
      Reply r = Call(method, Url(path), {"Origin: https://example.com"});
      EXPECT_EQ(r.status, 403) << method << " " << path;
      EXPECT_EQ(r.JSON()["error"], "origin not allowed");
      EXPECT_EQ(r.Header("access-control-allow-origin"), "");
    }
  }
  // The first two would pass a check that merely looks at the start of the host name. The third
  // has an accepted host but the wrong scheme.
  for (const char* origin : {"http://localhost.evil.com", "http://127.0.0.1.nip.io", "ftp://localhost"}) {
    EXPECT_EQ(Call("GET", Url("/v1/health"), {std::string("Origin: ") + origin}).status, 403) << origin;
  }

  // The reply echoes the exact origin rather than "*", and Vary tells caches to keep the replies
  // for different origins apart.
  Reply pre = Call("OPTIONS", Url("/v1/downloads"), {"Origin: chrome-extension://abc"});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.body, "");
  EXPECT_EQ(pre.Header("access-control-allow-origin"), "chrome-extension://abc");
  EXPECT_EQ(pre.Header("vary"), "Origin");
  EXPECT_EQ(pre.Header("access-control-allow-methods"), "GET, POST, DELETE, OPTIONS");
  EXPECT_EQ(pre.Header("access-control-allow-headers"), "Content-Type, Authorization, X-Lumaread-Token");
  // The path has no meaning to the bridge, yet the answer is 204: a preflight does not depend on a
  // route being there.
  Reply bare = Call("OPTIONS", Url("/v1/anything/at/all"));
  EXPECT_EQ(bare.status, 204);
  EXPECT_EQ(bare.Header("access-control-allow-origin"), "");

  // A local page may come from another port than the bridge's; the origin's port plays no part.
  Reply local = Call("GET", Url("/v1/health"), {"Origin: http://localhost:5173"});
  EXPECT_EQ(local.status, 200);
  EXPECT_EQ(local.Header("access-control-allow-origin"), "http://localhost:5173");

  // DNS rebinding: a foreign Host is refused even without an Origin.
  for (const char* host : {"evil.com", "evil.com:48215", "localhost.evil.com", "127.0.0.1.nip.io"}) {
    Reply r = Call("GET", Url("/v1/videos"), {std::string("Host: ") + host});
    EXPECT_EQ(r.status, 403) << host;
    EXPECT_EQ(r.JSON()["error"], "host not allowed");
  }
  EXPECT_EQ(Call("GET", Url("/v1/health"), {"Host: localhost"}).status, 200);
  // The IPv6 loopback address is accepted in its bracketed form, and the port behind it need not
  // be the bridge's.
  EXPECT_EQ(Call("GET", Url("/v1/health"), {"Host: [::1]:1234"}).status, 200);
}

TEST_F(BridgeServerTest, TokenGuardsWrites) {
  // With the video already in the library, an accepted POST answers 200 at once and queues no job,
  // so the table below can tell refused from accepted by status alone.
  AddVideo("abcd1234");
  const std::string body = R"({"url":"https://www.youtube.com/watch?v=abcd1234"})";
  // The table pins down how a token may be sent: under its own header or as a Bearer credential.
  // The right token under Basic is refused, while the case of "Bearer" and extra blanks around the
  // token do not matter.
  struct Case {
    std::vector<std::string> headers;
    long status;
  };
  const Case cases[] = {
      {{}, 401},
      {{"X-Lumaread-Token: wrong"}, 401},
      {{"Authorization: Bearer wrong"}, 401},
      {{"Authorization: Basic " + std::string(kToken)}, 401},
      {{Auth()}, 200},
      {{std::string("Authorization: Bearer ") + kToken}, 200},
      {{std::string("Authorization: bEaReR   ") + kToken + " "}, 200},
  };
  for (const auto& c : cases) {
    Reply r = Call("POST", Url("/v1/downloads"), c.headers, body);
    EXPECT_EQ(r.status, c.status) << (c.headers.empty() ? "none" : c.headers[0]);
    if (c.status == 401) {
      EXPECT_EQ(r.JSON()["error"], "invalid or missing bridge token");
    }
    if (c.status == 200) {
      EXPECT_EQ(r.JSON()["alreadyReady"], true);
      // No real task stands behind this reply; its id is "existing-" followed by the video id.
      EXPECT_EQ(r.JSON()["task"]["id"], "existing-abcd1234");
    }
  }
  EXPECT_EQ(Call("DELETE", Url("/v1/videos/abcd1234")).status, 401);
  EXPECT_EQ(Call("POST", Url("/v1/videos/abcd1234/open")).status, 401);
  // No task has this id, yet the answer is 401 and not 404: the token is checked before the task
  // is looked up.
  EXPECT_EQ(Call("DELETE", Url("/v1/downloads/some-task")).status, 401);

  // Without a configured token no route asks for one.
  Stop();
  // Same folder, so the video added above is in the reopened store.
  Boot("");
  EXPECT_EQ(Call("GET", Url("/v1/health")).JSON()["tokenRequired"], false);
  EXPECT_EQ(Call("POST", Url("/v1/videos/abcd1234/open")).status, 200);
}

TEST_F(BridgeServerTest, DownloadRoutes) {
  auto sub = tasks_->Subscribe();
  Reply bad = Call("POST", Url("/v1/downloads"), {Auth()}, "{not json");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.JSON()["error"], "invalid JSON request body");
  // Valid JSON with a number where text belongs gets the same error as broken JSON. An unsupported
  // scheme, tried next, gets a message of its own.
  EXPECT_EQ(Call("POST", Url("/v1/downloads"), {Auth()}, R"({"url": 5})").JSON()["error"], "invalid JSON request body");
  Reply refused = Call("POST", Url("/v1/downloads"), {Auth()}, R"({"url":"ftp://example.com/v"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.JSON()["error"], "only http and https URLs are supported");

  // A body past 1 MiB is refused as undecodable, and the connection stays usable for others.
  std::string huge = R"({"url":"https://example.com/v","title":")" + std::string(1 << 20, 'x') + "\"}";
  // Cuts the body to 1,048,577 bytes, exactly one past the limit.
  huge.resize((1 << 20) + 1);
  Reply big = Call("POST", Url("/v1/downloads"), {Auth()}, huge);
  EXPECT_EQ(big.status, 400);
  EXPECT_EQ(big.JSON()["error"], "invalid JSON request body");

  // This address is not in the library, so the request is queued and answered with 202 instead of
  // 200.
  Reply queued = Call("POST", Url("/v1/downloads"), {Auth(), "Content-Type: application/json"},
                      R"({"url":"https://example.com/watch/1","title":"One"})");
  ASSERT_EQ(queued.status, 202) << queued.body;
  std::string task_id = queued.JSON()["task"]["id"];
  EXPECT_EQ(queued.JSON()["alreadyReady"], false);

  Reply list = Call("GET", Url("/v1/downloads"));
  ASSERT_EQ(list.status, 200);
  ASSERT_TRUE(list.JSON()["tasks"].is_array());
  // The earlier requests were refused before they became tasks, so the first entry has to be this
  // one.
  EXPECT_EQ(list.JSON()["tasks"][0]["id"], task_id);

  // Without this wait the task could still be active, and the DELETE would cancel it instead of
  // answering 404.
  tasks_->WaitIdle();  // the job fails at once: no tools and no network
  Reply gone = Call("DELETE", Url("/v1/downloads/" + task_id), {Auth()});
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.JSON()["error"], "task is not active");
  // The %20 decodes to a blank, which counts as a missing id rather than as an unknown task.
  EXPECT_EQ(Call("DELETE", Url("/v1/downloads/%20"), {Auth()}).JSON()["error"], "taskId is required");
}

TEST_F(BridgeServerTest, VideoRoutes) {
  auto v = AddVideo("abcd1234");
  Reply list = Call("GET", Url("/v1/videos"));
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.JSON()["videos"].size(), 1u);
  EXPECT_EQ(list.JSON()["videos"][0]["videoId"], "abcd1234");

  Reply one = Call("GET", Url("/v1/videos/abcd1234"));
  ASSERT_EQ(one.status, 200);
  EXPECT_EQ(one.JSON()["downloaded"], true);
  EXPECT_EQ(one.JSON()["video"]["videoId"], "abcd1234");
  EXPECT_TRUE(one.JSON()["task"].is_null());

  // A well-formed id that the library does not know is no error: the reply says downloaded is
  // false and video is null. Malformed ids, tried next, get a 400.
  Reply unknown = Call("GET", Url("/v1/videos/zzzz9999"));
  EXPECT_EQ(unknown.JSON()["downloaded"], false);
  EXPECT_TRUE(unknown.JSON()["video"].is_null());
  for (const char* bad : {"/v1/videos/ab", "/v1/videos/a.b.c.d"}) {
    Reply r = Call("GET", Url(bad));
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.JSON()["error"], "invalid videoId");
  }

  // Subscribed before the requests so that the events they cause land in this queue.
  auto sub = tasks_->Subscribe();
  Reply open = Call("POST", Url("/v1/videos/abcd1234/open"), {Auth()});
  ASSERT_EQ(open.status, 200);
  EXPECT_EQ(open.JSON(), Json::parse(R"({"ok":true,"videoId":"abcd1234"})"));
  // Opening has three effects, and the callbacks have run by the time the reply arrives: the
  // desktop is focused, the id is handed over, and an event goes out to subscribers.
  EXPECT_EQ(focused_, 1);
  EXPECT_EQ(opened_, std::vector<std::string>{"abcd1234"});
  auto ev = sub.queue().NextFor(std::chrono::seconds(1));
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->type, "app.open_video");
  EXPECT_EQ(ev->payload["videoId"], "abcd1234");

  Reply del = Call("DELETE", Url("/v1/videos/abcd1234"), {Auth()});
  ASSERT_EQ(del.status, 200);
  EXPECT_FALSE(stdfs::exists(v.MediaPath));
  // The next event in the same queue must be the deletion, so opening the video sent exactly one.
  ev = sub.queue().NextFor(std::chrono::seconds(1));
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->type, "video.deleted");
  EXPECT_EQ(Call("GET", Url("/v1/videos/abcd1234")).JSON()["downloaded"], false);
}

TEST_F(BridgeServerTest, ExtensionDownload) {
  auto v = AddVideo("dQw4w9WgXcQ");
  const std::string ext = "Origin: chrome-extension://abcdef";
  // A localhost origin passes the general origin check but is not enough here. This route takes an
  // extension origin in place of a token, so a request with no Origin is refused too.
  Reply web = Call("POST", Url("/v1/extension/download"), {"Origin: http://localhost:3000"}, "{}");
  EXPECT_EQ(web.status, 403);
  EXPECT_EQ(web.JSON()["error"], "browser extension origin required");
  EXPECT_EQ(Call("POST", Url("/v1/extension/download"), {}, "{}").status, 403);

  Reply bad = Call("POST", Url("/v1/extension/download"), {ext}, R"({"url":" ftp://x "})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.JSON()["error"], "valid http(s) url is required");
  // An array is valid JSON, but the body has to be an object.
  EXPECT_EQ(Call("POST", Url("/v1/extension/download"), {ext}, "[1]").JSON()["error"], "invalid JSON request body");

  // No token needed; a video in the library is opened.
  Reply opened = Call("POST", Url("/v1/extension/download"), {"Origin: moz-extension://x"},
                      R"({"url":" https://www.youtube.com/watch?v=dQw4w9WgXcQ ","title":"t"})");
  // The blanks around the address are trimmed before it is matched with the library.
  ASSERT_EQ(opened.status, 200) << opened.body;
  EXPECT_EQ(opened.JSON(), Json::parse(R"({"ok":true,"status":"opened","videoId":"dQw4w9WgXcQ"})"));
  EXPECT_EQ(opened_, std::vector<std::string>{"dQw4w9WgXcQ"});

  // Its media file gone from disk: queued again.
  stdfs::remove(v.MediaPath);
  // The record is still in the store, so it is the missing file that turns "opened" into "queued".
  // The empty quality becomes the default, checked below as 1080p.
  Reply queued = Call("POST", Url("/v1/extension/download"), {ext},
                      R"({"url":"https://www.youtube.com/watch?v=dQw4w9WgXcQ","quality":""})");
  ASSERT_EQ(queued.status, 202) << queued.body;
  Json q = queued.JSON();
  EXPECT_EQ(q["ok"], true);
  EXPECT_EQ(q["status"], "queued");
  EXPECT_EQ(q["videoId"], "dQw4w9WgXcQ");
  EXPECT_EQ(q["reusedExisting"], false);
  auto task = store_->GetTask(q["taskId"].get<std::string>());
  // Two layers: the outer result says the store call worked, the inner one that a task with this
  // id exists.
  ASSERT_TRUE(task && task->has_value());
  EXPECT_EQ((*task)->Quality, "1080p");
  // Lets the job finish before TearDown takes the manager and the store away.
  tasks_->WaitIdle();
}

TEST_F(BridgeServerTest, MediaRangesAndConditions) {
  auto v = AddVideo("abcd1234", 10000);
  std::string media = testing::ReadAll(v.MediaPath);
  const std::string url = Url("/v1/media/abcd1234");

  Reply full = Call("GET", url);
  ASSERT_EQ(full.status, 200);
  EXPECT_EQ(full.body, media);
  EXPECT_EQ(full.Header("content-type"), "video/mp4");
  EXPECT_EQ(full.Header("accept-ranges"), "bytes");
  const std::string last_modified = full.Header("last-modified");
  ASSERT_FALSE(last_modified.empty());

  // Both ends of a range are inclusive, so 0-1023 is 1024 bytes.
  Reply first = Call("GET", url, {"Range: bytes=0-1023"});
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.body, media.substr(0, 1024));
  EXPECT_EQ(first.Header("content-type"), "video/mp4");  // not an MP4 inside: still served as one
  EXPECT_EQ(first.Header("content-range"), "bytes 0-1023/10000");

  // A suffix range counts from the end: the last 100 of 10000 bytes start at 9900.
  Reply suffix = Call("GET", url, {"Range: bytes=-100"});
  EXPECT_EQ(suffix.status, 206);
  EXPECT_EQ(suffix.body, media.substr(9900));

  // The last valid offset is 9999, so 10000 is just past the end. The 416 reply carries the total
  // size, which lets a player correct itself.
  Reply beyond = Call("GET", url, {"Range: bytes=10000-"});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.Header("content-range"), "bytes */10000");

  // A matching If-Range date keeps the partial answer. With an older date, as in the next request,
  // the Range is ignored and the whole file comes back, so a client cannot join pieces of two
  // versions.
  EXPECT_EQ(Call("GET", url, {"Range: bytes=0-9", "If-Range: " + last_modified}).status, 206);
  Reply stale = Call("GET", url, {"Range: bytes=0-9", "If-Range: Sun, 06 Nov 1994 08:49:37 GMT"});
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.body.size(), 10000u);
  Reply not_modified = Call("GET", url, {"If-Modified-Since: " + last_modified});
  EXPECT_EQ(not_modified.status, 304);
  EXPECT_EQ(not_modified.body, "");

  // HEAD honours the range as well: 199 - 100 + 1 gives a length of 100, with no body.
  Reply head = Call("HEAD", url, {"Range: bytes=100-199"});
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.Header("content-length"), "100");
  EXPECT_EQ(head.body, "");

  // The file routes report errors as plain text with a newline at the end, unlike the JSON errors
  // of the other routes.
  Reply unknown = Call("GET", Url("/v1/media/zzzz9999"));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "video not found\n");
  EXPECT_EQ(unknown.Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(Call("GET", Url("/v1/media/a")).body, "invalid videoId\n");
  stdfs::remove(v.MediaPath);
  // The record is still there and the file is not, which has a message different from that for an
  // unknown video.
  EXPECT_EQ(Call("GET", url).body, "media file missing on disk\n");
}

TEST_F(BridgeServerTest, SubtitlesAndWordTimings) {
  auto v = AddVideo("abcd1234");
  // CRLF line ends and commas in the times make the VTT conversion visible: the plain reply keeps
  // both, the converted one has LF and points.
  const std::string srt = "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello\r\n";
  dir_.Write("library/Video [abcd1234]/video.en.srt", srt);
  // The track names its file relative to the video's folder.
  v.Subtitles = {{"en", "video.en.srt", "", "srt", false}};
  ASSERT_TRUE(store_->UpsertVideo(v));

  Reply plain = Call("GET", Url("/v1/subtitles/abcd1234"));
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body, srt);
  EXPECT_EQ(plain.Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(plain.Header("cache-control"), "no-cache");

  // The format decodes to " VTT" and the language is upper case; both still match, after trimming
  // and without regard to case.
  Reply vtt = Call("GET", Url("/v1/subtitles/abcd1234?format=%20VTT&lang=EN"));
  ASSERT_EQ(vtt.status, 200);
  EXPECT_EQ(vtt.body, "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\nHello\n");
  EXPECT_EQ(vtt.Header("content-type"), "text/vtt; charset=utf-8");

  // The file parameter has to name a track of the video.
  Reply none = Call("GET", Url("/v1/subtitles/abcd1234?file=other.srt"));
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, "subtitle file not found\n");
  EXPECT_EQ(Call("GET", Url("/v1/subtitles/abcd1234?lang=zh-TW")).body, "subtitle file not found\n");
  dir_.Write("library/Video [abcd1234]/video.zh.srt", "zh");
  // The new file is not listed in the record's tracks. It is found on disk, with zh-TW falling
  // back to the plain language zh.
  EXPECT_EQ(Call("GET", Url("/v1/subtitles/abcd1234?lang=zh-TW")).body, "zh");

  EXPECT_EQ(Call("GET", Url("/v1/subtitles/abcd1234?format=words")).body, "word timings not found\n");
  dir_.Write("library/Video [abcd1234]/video.en.whisper.words.json", R"({"words":[]})");
  Reply words = Call("GET", Url("/v1/subtitles/abcd1234?format=Words"));
  EXPECT_EQ(words.status, 200);
  EXPECT_EQ(words.body, R"({"words":[]})");
  EXPECT_EQ(words.Header("content-type"), "application/json; charset=utf-8");
  // A track's own word timings (site captions) by its file name; none for a name no track has.
  EXPECT_EQ(Call("GET", Url("/v1/subtitles/abcd1234?format=words&file=VIDEO.en.srt")).body,
            "word timings not found\n");
  // The name comes from the track's file: video.en.srt leads to video.en.words.json.
  dir_.Write("library/Video [abcd1234]/video.en.words.json", R"([{"s":1000,"e":2000,"w":[]}])");
  EXPECT_EQ(Call("GET", Url("/v1/subtitles/abcd1234?format=words&file=video.en.srt")).body,
            R"([{"s":1000,"e":2000,"w":[]}])");
  // A path leading out of the folder matches no track name, so it is answered like any unknown
  // file.
  EXPECT_EQ(Call("GET", Url("/v1/subtitles/abcd1234?format=words&file=../x.srt")).body, "word timings not found\n");
  // With no file named, the whisper timings are still the ones served, even though the track now
  // has its own.
  EXPECT_EQ(Call("GET", Url("/v1/subtitles/abcd1234?format=words")).body, R"({"words":[]})");

  // A file stored in a legacy encoding before imports decoded them is served as UTF-8.
  const stdfs::path data = stdfs::path(std::getenv("LUMAREAD_SOURCE_DIR")) / "src/subtitles/testdata";
  // Replaces the short zh file written above. The test data is found through LUMAREAD_SOURCE_DIR,
  // which has to be set for this run.
  dir_.Write("library/Video [abcd1234]/video.zh.srt", lumaread::testing::ReadAll(data / "gbk.srt"));
  EXPECT_EQ(Call("GET", Url("/v1/subtitles/abcd1234?lang=zh")).body, lumaread::testing::ReadAll(data / "utf8_gbk.srt"));

  stdfs::remove(dir_ / "library/Video [abcd1234]/video.en.srt");
  // The track is still recorded, so the message speaks of a file missing on disk rather than of
  // one not found.
  EXPECT_EQ(Call("GET", Url("/v1/subtitles/abcd1234?lang=en")).body, "subtitle file missing on disk\n");
}

TEST_F(BridgeServerTest, DictionaryPackages) {
  // A language the bridge does not offer is a 400. A supported one whose package is not there yet
  // gets its own message instead.
  Reply other = Call("GET", Url("/v1/dictionaries/englishGerman"));
  EXPECT_EQ(other.status, 400);
  EXPECT_EQ(other.body, "unsupported language\n");
  EXPECT_EQ(Call("GET", Url("/v1/dictionaries/englishChinese")).body, "dictionary package not downloaded\n");
  dir_.Write("appdata/dictionaries/englishChinese.json", R"({"apple":["苹果"]})");
  // The package is picked up from the data folder without a restart, so its presence is checked
  // per request.
  Reply pkg = Call("GET", Url("/v1/dictionaries/englishChinese"));
  EXPECT_EQ(pkg.status, 200);
  EXPECT_EQ(pkg.body, R"({"apple":["苹果"]})");
  EXPECT_EQ(pkg.Header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(pkg.Header("cache-control"), "no-cache");
}


TEST_F(BridgeServerTest, EventStreamDeliversInOrderPingsAndReleases) {
  Stop();
  // The default interval of 20 seconds is longer than the waits below.
  Boot(kToken, [](Config& c) { c.PingInterval = std::chrono::milliseconds(150); });
  RawConn conn(Port());
  conn.Send("GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(conn.ReadUntil(": connected\n\n"));
  EXPECT_THAT(conn.data(), HasSubstr("Content-Type: text/event-stream"));
  EXPECT_THAT(conn.data(), HasSubstr("Cache-Control: no-cache"));
  // The subscription is in place once ": connected" has arrived, so the broadcasts that follow
  // cannot be missed.
  EXPECT_EQ(tasks_->Hub().SubscriberCount(), 1u);

  tasks_->Broadcast("task.updated", Json{{"n", 1}});
  tasks_->Broadcast("video.deleted", Json{{"videoId", "abcd1234"}});
  // ReadUntil continues behind its last match, so finding these two in turn also proves that they
  // arrived in the order they were sent.
  ASSERT_TRUE(conn.ReadUntil("event: task.updated\ndata: {\"type\":\"task.updated\",\"payload\":{\"n\":1},"));
  ASSERT_TRUE(conn.ReadUntil("event: video.deleted\ndata: {\"type\":\"video.deleted\""));
  ASSERT_TRUE(conn.ReadUntil(": ping\n\n", std::chrono::seconds(2)));
  // A second ping shows that the timer repeats.
  ASSERT_TRUE(conn.ReadUntil(": ping\n\n", std::chrono::seconds(2)));

  conn.Close();
  // The server notices the closed connection with some delay, so the count is polled for up to 100
  // times 20 ms, about two seconds.
  for (int i = 0; i < 100 && tasks_->Hub().SubscriberCount() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(tasks_->Hub().SubscriberCount(), 0u);
}

TEST_F(BridgeServerTest, OpenStreamsDoNotHoldUpOtherRequests) {
  AddVideo("abcd1234", 200000);
  std::vector<std::unique_ptr<RawConn>> streams;
  for (int i = 0; i < 20; ++i) {
    streams.push_back(std::make_unique<RawConn>(Port()));
    streams.back()->Send("GET /v1/events HTTP/1.1\r\nHost: localhost\r\n\r\n");
  }
  // All twenty streams have to be established before the media requests, otherwise these would not
  // be competing with anything.
  for (auto& s : streams) ASSERT_TRUE(s->ReadUntil(": connected"));
  for (int i = 0; i < 5; ++i) {
    Reply r = Call("GET", Url("/v1/media/abcd1234"), {"Range: bytes=0-65535"});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body.size(), 65536u);
  }
  tasks_->Broadcast("app.navigate", Json{{"page", "general"}});
  for (auto& s : streams) EXPECT_TRUE(s->ReadUntil("event: app.navigate"));

  // Shutdown ends the streams instead of waiting out its deadline.
  auto start = std::chrono::steady_clock::now();
  // Called directly rather than through Stop so that its duration can be measured: under two
  // seconds, with a deadline of three.
  EXPECT_TRUE(server_->Shutdown(Context::WithTimeout(Context::Background(), std::chrono::seconds(3))));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  for (auto& s : streams) EXPECT_TRUE(s->ClosedWithin(std::chrono::seconds(1)));
  // Leaves nothing for TearDown to shut down a second time.
  server_.reset();
}

TEST_F(BridgeServerTest, ConnectionBurstWhileOthersStayOpenIsNotStalled) {
  std::vector<std::unique_ptr<RawConn>> held;
  for (int i = 0; i < 50; ++i) {
    held.push_back(std::make_unique<RawConn>(Port()));
    held.back()->Send("GET /v1/events HTTP/1.1\r\nHost: localhost\r\n\r\n");
  }
  // The fifty streams stay open during the burst, so a server with a small fixed number of threads
  // would be stuck by now.
  for (auto& s : held) ASSERT_TRUE(s->ReadUntil(": connected"));

  // An overflowing accept queue drops the handshake and the client retries a
  // second later; a burst must not hit that.
  std::vector<std::unique_ptr<RawConn>> burst;
  auto worst = std::chrono::steady_clock::duration::zero();
  for (int i = 0; i < 100; ++i) {
    auto start = std::chrono::steady_clock::now();
    // The constructor blocks until the handshake is done, so the time around it is the handshake
    // time. The bound of 500 ms lies well below the one-second retry.
    burst.push_back(std::make_unique<RawConn>(Port()));
    worst = std::max(worst, std::chrono::steady_clock::now() - start);
  }
  EXPECT_LT(worst, std::chrono::milliseconds(500));
  for (auto& c : burst) c->Send("GET /v1/health HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // Being connected is not enough; each of the hundred also has to be served while the streams are
  // still open.
  for (auto& c : burst) EXPECT_TRUE(c->ReadUntil("200 OK"));
}

TEST_F(BridgeServerTest, SlowAndOversizedRequestsAreCutOff) {
  Stop();
  Boot(kToken, [](Config& c) { c.HeaderTimeout = std::chrono::milliseconds(300); });
  {
    // Headers trickling in past the limit: the connection is closed.
    RawConn slow(Port());
    // The blank line that ends the headers is missing, so the request stays incomplete.
    slow.Send("GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    EXPECT_TRUE(slow.ClosedWithin(std::chrono::seconds(2)));
    EXPECT_EQ(slow.data().find("200 OK"), std::string::npos);
  }
  {
    // An idle connection that never sends a request goes too.
    RawConn idle(Port());
    EXPECT_TRUE(idle.ClosedWithin(std::chrono::seconds(2)));
  }
  {
    RawConn huge(Port());
    // This request is complete, so it is the 100 KiB header that gets it refused and not the time
    // limit.
    huge.Send("GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(100 * 1024, 'a') + "\r\n\r\n");
    EXPECT_TRUE(huge.ClosedWithin(std::chrono::seconds(2)));
    EXPECT_EQ(huge.data().find("200 OK"), std::string::npos);
  }
  // Cutting those clients off leaves the server working for others.
  EXPECT_EQ(Call("GET", Url("/v1/health")).status, 200);
}

TEST_F(BridgeServerTest, PausedMediaReaderKeepsItsStreamAndAGoneOneIsReleased) {
  Stop();
  // A short body limit: the old write limit was the same one.
  Boot(kToken, [](Config& c) { c.BodyTimeout = std::chrono::milliseconds(300); });
  const size_t size = 16 << 20;  // far more than both socket buffers hold
  auto v = AddVideo("pause123", size);
  const std::string request = "GET /v1/media/pause123 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  {
    auto paused = std::make_unique<RawConn>(Port(), 4096);
    paused->Send(request);
    ASSERT_TRUE(paused->ReadUntil("\r\n\r\n"));
    // Five times the body limit set above. If that limit applied to sending, the stream would be
    // cut during this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the player is paused
    // The 4 is the length of the blank-line mark. Some body bytes may have arrived along with the
    // headers, so the body is located by offset.
    const size_t header_end = paused->data().find("\r\n\r\n") + 4;
    ASSERT_TRUE(paused->ReadAtLeast(header_end + size, std::chrono::seconds(20)))
        << "got " << paused->data().size() - header_end << " of " << size << " body bytes";
    // Every byte in place: the body went out in many partial sends.
    EXPECT_TRUE(paused->data().substr(header_end) == testing::ReadAll(v.MediaPath));
  }
  // A client that goes away mid-stream: its thread ends and its connection closes.
  auto gone = std::make_unique<RawConn>(Port(), 4096);
  gone->Send(request);
  ASSERT_TRUE(gone->ReadUntil("\r\n\r\n"));
  // Leaves the server time to fill the socket buffers and get stuck in the middle of the file.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_GE(server_->openConnections(), 1u);
  // Closing with unread data makes the kernel reset the connection, which is what lets a blocked
  // send on the server end.
  gone->Close();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (server_->openConnections() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The paused reader above has closed its connection as well, so zero covers both.
  EXPECT_EQ(server_->openConnections(), 0u);
}

TEST_F(BridgeServerTest, CoverFetchedFromThumbnailHostOrGrabbedFromVideo) {
  // Not a real image: the bytes are stored and served without being decoded.
  std::string image(4096, 'J');
  // Atomic because the test changes it while the thumbnail server's threads read it.
  std::atomic<size_t> served_size{image.size()};
  httplib::Server thumbs;
  std::string user_agent;
  thumbs.Get(R"(/vi/([^/]+)/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
    user_agent = req.get_header_value("User-Agent");
    // Just the one file name is answered, so the cover can come from no other candidate.
    if (req.matches[2] != "maxresdefault.jpg") {
      res.status = 404;
      return;
    }
    res.set_content(image.substr(0, served_size), "image/jpeg");
  });
  // Bound before the thread starts, so the port is known when the bridge is configured with it.
  int port = thumbs.bind_to_any_port("127.0.0.1");
  std::thread t([&] { thumbs.listen_after_bind(); });
  Stop();
  Boot(kToken, [&](Config& c) { c.ThumbnailHost = "http://127.0.0.1:" + std::to_string(port); });

  auto v = AddVideo("dQw4w9WgXcQ");
  Reply r = Call("GET", Url("/v1/cover/dQw4w9WgXcQ"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, image);
  EXPECT_EQ(r.Header("content-type"), "image/jpeg");
  EXPECT_EQ(r.Header("cache-control"), "public, max-age=3600");
  EXPECT_EQ(user_agent, "Lumaread-Desktop/0.1.1");
  auto stored = store_->GetVideo("dQw4w9WgXcQ");
  // The fetched image is saved next to the video and its path recorded, so later requests can use
  // the file.
  EXPECT_EQ((*stored)->CoverPath, (stdfs::path(v.FolderPath) / "cover.jpg").string());

  // A thumbnail of 1024 bytes or less does not count; without a converter there is no cover.
  served_size = 1024;
  // Removing the saved cover forces a new fetch, which now gets an image that is too small.
  stdfs::remove(stdfs::path(v.FolderPath) / "cover.jpg");
  Reply none = Call("GET", Url("/v1/cover/dQw4w9WgXcQ"));
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, "cover image missing on disk\n");

  // With the converter installed, a frame of the video becomes the cover.
  if (stdfs::exists("/usr/bin/ffmpeg")) {
    stdfs::create_directories(tools_->ManagedBinDir());
    stdfs::create_symlink("/usr/bin/ffmpeg", stdfs::path(tools_->ManagedBinDir()) / "ffmpeg");
    proc::Options gen;
    // The media file so far holds patterned text. It is replaced by a real one-second video, since
    // a frame can be grabbed from nothing less.
    gen.argv = {"/usr/bin/ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1",
                "-pix_fmt", "yuv420p", v.MediaPath};
    auto made = proc::Run(Context::Background(), gen);
    ASSERT_TRUE(made && made->Success());
    // The thumbnail host still sends just 1024 bytes, so this cover has to come from the video.
    Reply grabbed = Call("GET", Url("/v1/cover/dQw4w9WgXcQ"));
    EXPECT_EQ(grabbed.status, 200);
    EXPECT_EQ(grabbed.body.substr(0, 2), "\xFF\xD8");  // a JPEG
  }
  // stop makes the listening call return, and join has to follow it. The handler refers to local
  // variables, so the thread must be gone before they are.
  thumbs.stop();
  t.join();
}

}  // namespace
TEST_F(BridgeServerTest, CoversAtDisplayWidthAreScaledOnceAndKeptBeside) {
  auto v = AddVideo("thumb123");
  const stdfs::path folder(v.FolderPath);
  const std::string cover = bridge::testing_jpeg::MakeJpeg(1280, 720);
  dir_.Write("library/Video [thumb123]/cover.jpg", cover);
  const std::string url = Url("/v1/cover/thumb123");

  Reply full = Call("GET", url);
  ASSERT_EQ(full.status, 200);
  EXPECT_EQ(full.body, cover);

  // The requested 300 is served at the next larger kept width, 320. The height follows the
  // original's shape: 720 * 320 / 1280 = 180.
  Reply small = Call("GET", url + "?w=300");
  ASSERT_EQ(small.status, 200);
  EXPECT_EQ(small.Header("content-type"), "image/jpeg");
  EXPECT_EQ(bridge::testing_jpeg::JpegSize(small.body), std::make_pair(320, 180));
  ASSERT_TRUE(stdfs::exists(folder / "cover.w320.jpg"));
  EXPECT_EQ(testing::ReadAll((folder / "cover.w320.jpg").string()), small.body);
  // Served again from the kept file; a newer cover makes a new one.
  EXPECT_EQ(Call("GET", url + "?w=320").body, small.body);
  // Gives the new cover a modification time clearly later than that of the kept copy.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  dir_.Write("library/Video [thumb123]/cover.jpg", bridge::testing_jpeg::MakeJpeg(640, 480));
  // 640 by 480 scaled to 320 wide is 240 high. The old copy would have been 180 high, so this size
  // proves that it was made anew.
  EXPECT_EQ(bridge::testing_jpeg::JpegSize(Call("GET", url + "?w=320").body), std::make_pair(320, 240));

  // What cannot be scaled is served as it is.
  dir_.Write("library/Video [thumb123]/cover.jpg", std::string(4096, 'J'));
  // The kept cover.w320.jpg from before is not used either: the reply is the present cover, byte
  // for byte.
  EXPECT_EQ(Call("GET", url + "?w=320").body, std::string(4096, 'J'));
  // A width that is not a number is no error; the full cover is served.
  EXPECT_EQ(Call("GET", url + "?w=abc").body, std::string(4096, 'J'));
}

}  // namespace lumaread::bridge
