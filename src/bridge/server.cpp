#include "bridge/server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "bridge/access.h"
#include "bridge/content.h"
#include "bridge/http_server.h"
#include "bridge/thumbnail.h"
#include "core/numbers.h"
#include "core/fs.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/process.h"
#include "core/text.h"
#include "core/version.h"
#include "library/store.h"
#include "subtitles/encoding.h"
#include "tasks/ids.h"
#include "tasks/manager.h"
#include "toolchain/manager.h"

namespace lumaread::bridge {

namespace {

using Clock = std::chrono::steady_clock;

// 1 MiB (1,048,576 bytes), the cap ReadJSONObject puts on a request body.
constexpr size_t kMaxBodyBytes = 1 << 20;
// Subtitles and word timings are read whole into memory before the reply, so they need a bound;
// media is streamed from its descriptor and has none.
constexpr int64_t kMaxTextFile = 64LL << 20;
// Limit for a cover fetched over the network. The larger limit below is for a cover already on
// disk that is about to be scaled.
constexpr int64_t kMaxThumbnailBytes = 5LL << 20;
constexpr int64_t kMaxCoverBytes = 32LL << 20;

// dictionary() puts the name into a file path, so only an exact, case-sensitive match with this
// list gets that far.
constexpr std::array<std::string_view, 9> kDictionaryLanguages = {
    "englishChinese", "englishTraditionalChinese", "englishEnglish",
    "englishJapanese", "englishKorean", "englishFrench",
    "englishSpanish", "englishPortuguese", "englishVietnamese"};

// Plain-text error replies of the file routes.
void writeText(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  // Keeps a browser from guessing another content type for the message.
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(message + "\n", "text/plain; charset=utf-8");
}

// "/v1/videos/abc" gives {"v1", "videos", "abc"}. A trailing slash gives an empty last segment, so
// "/v1/videos/" has three segments, not two. A path without a leading slash gives none and matches
// no route.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> out;
  if (path.empty() || path[0] != '/') return out;
  size_t start = 1;
  while (true) {
    size_t slash = path.find('/', start);
    // On the last segment slash is npos, and npos - start is still far longer than the rest, so
    // substr takes everything up to the end.
    out.push_back(path.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// The cover scaled to about width pixels, made once and kept beside it
// (remade when the cover is newer); nullopt to serve the cover itself (not a
// JPEG this can scale, already small, or a folder that cannot be written).
std::optional<std::string> CoverThumbnail(const std::string& cover, int width) {
  // Settled first because the same width must both name the thumbnail file and size the picture;
  // otherwise a cached file could be found under the wrong width.
  width = ThumbnailWidth(width);
  const std::string thumb = ThumbnailPath(cover, width);
  struct stat cs {}, ts {};
  if (::stat(cover.c_str(), &cs) != 0) return std::nullopt;
  // Strictly newer: file times move in clock ticks, and a cover replaced in
  // the tick its thumbnail was made must not keep the old picture.
  if (::stat(thumb.c_str(), &ts) == 0 && ts.st_size > 0 &&
      std::tie(ts.st_mtim.tv_sec, ts.st_mtim.tv_nsec) > std::tie(cs.st_mtim.tv_sec, cs.st_mtim.tv_nsec)) {
    return thumb;
  }
  auto bytes = fs::ReadFile(cover, kMaxCoverBytes);
  if (!bytes) return std::nullopt;
  auto scaled = ScaleJpeg(*bytes, width);
  // Callers serve a path, not bytes, so a picture that was scaled but could not be stored also
  // falls back to the cover itself.
  if (!scaled || !fs::WriteFileAtomic(thumb, *scaled)) return std::nullopt;
  return thumb;
}

// Owns the descriptor and closes it once. Share it through a shared_ptr: a copied handle would
// close the same number twice, perhaps after another thread had been given it.
struct FileHandle {
  int fd = -1;
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
};

// Really opens the file, because stat would also succeed on a file this process may not read.
bool CanOpen(const std::string& path) {
  if (path.empty()) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

void writeJSON(httplib::Response& res, int status, const Json& value) {
  res.status = status;
  res.set_content(DumpJson(value) + "\n", "application/json; charset=utf-8");
}

// The error shape of the JSON routes: {"error": "<message>"}.
void writeJSONError(httplib::Response& res, int status, const std::string& message) {
  Json j = Json::object();
  j["error"] = message;
  writeJSON(res, status, j);
}

std::unique_ptr<Server> NewServer(Config config) {
  return std::unique_ptr<Server>(new Server(std::move(config)));
}

Server::Server(Config config) : config_(std::move(config)) {
  // Only a negative port means the default. Zero is kept, and Bind then lets the system choose.
  if (config_.Port < 0) config_.Port = kDefaultPort;
  if (config_.Version.empty()) config_.Version = std::string(kAppVersion);
  // The interval must be positive: events() adds it to next_ping until that passes the current
  // time, a loop that would never end with a step of zero.
  if (config_.PingInterval <= std::chrono::milliseconds(0)) config_.PingInterval = std::chrono::seconds(20);
  // A timeout that is zero or negative in the config leaves the HttpLimits default in place, 10
  // seconds for headers and 60 for a stalled body.
  HttpLimits limits;
  if (config_.HeaderTimeout > std::chrono::milliseconds(0)) limits.header_timeout = config_.HeaderTimeout;
  if (config_.BodyTimeout > std::chrono::milliseconds(0)) limits.io_timeout = config_.BodyTimeout;
  // The handler keeps a raw this, so the Server must stay at one address and outlive every running
  // request.
  http_ = std::make_unique<HttpServer>(limits, [this](const httplib::Request& req, httplib::Response& res) {
    handle(req, res);
  });
}

Server::~Server() {
  // Running requests use this object, so they get up to 3 seconds to finish and are then cut off,
  // before the members are destroyed.
  if (http_) (void)http_->Shutdown(Context::WithTimeout(Context::Background(), std::chrono::seconds(3)));
}

// Binding comes first so that a port already in use is returned to the caller, and so that addr_
// is filled in before any request can be served.
Status Server::Start() {
  auto port = http_->Bind("127.0.0.1", config_.Port);
  if (!port) return Fail(port.error());
  addr_ = fmt::format("127.0.0.1:{}", *port);
  http_->StartServing();
  return Ok();
}

size_t Server::openConnections() const { return http_->ConnectionCount(); }

// Blocks the calling thread until the connection ends, and closes fd itself; the caller must not
// close it again.
void Server::serveConnection(int fd) { (void)http_->ServeSocket(fd); }

// After Start this holds the port really bound, which matters when the configured one is 0. Before
// Start it can only repeat the configured port.
std::string Server::BaseURL() const {
  if (!addr_.empty()) return "http://" + addr_;
  return fmt::format("http://127.0.0.1:{}", config_.Port);
}

Status Server::Shutdown(const Context::Ptr& ctx) {
  if (!http_) return Ok();
  return http_->Shutdown(ctx);
}

// ---------------------------------------------------------------------------
// Access control and routing

void Server::handle(const httplib::Request& req, httplib::Response& res) {
  // DNS rebinding: a web site's own name pointed at 127.0.0.1 must not reach
  // the API, whatever its Origin.
  if (!isLoopbackHost(req.get_header_value("Host"))) {
    writeJSONError(res, 403, "host not allowed");
    return;
  }
  // A request without an Origin, as command-line clients send, goes on without any CORS headers.
  // One with an Origin must pass the check below.
  std::string origin = TrimAscii(req.get_header_value("Origin"));
  if (!origin.empty()) {
    if (!isAllowedOrigin(origin)) {
      writeJSONError(res, 403, "origin not allowed");
      return;
    }
    res.set_header("Access-Control-Allow-Origin", origin);
    // The reply names one origin rather than "*", so a cache must not hand it to a page from
    // another origin.
    res.set_header("Vary", "Origin");
    res.set_header("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Content-Type, Authorization, X-Lumaread-Token");
  }
  // Browsers send a preflight without the custom headers it asks about, the token among them, so
  // it must be answered before the token is looked at. The path is not checked either.
  if (req.method == "OPTIONS") {
    res.status = 204;
    return;
  }
  if (!route(req, res)) return;
}

bool Server::tokenOK(const httplib::Request& req) const {
  // An empty configured token turns the check off, and a request then passes whatever it sends.
  if (config_.Token.empty()) return true;
  std::string given =
      requestToken(req.get_header_value("X-Lumaread-Token"), req.get_header_value("Authorization"));
  return tokenMatches(given, config_.Token);
}

// The path is matched first and the method second. A branch that matches the path fills in allowed
// and returns if the method fits; otherwise control falls out of the chain to the 405 below. An
// empty allowed therefore means that no path matched. True means that a reply was written by a
// handler or by the token check.
bool Server::route(const httplib::Request& req, httplib::Response& res) {
  const std::vector<std::string> seg = SplitPath(req.path);
  const std::string& m = req.method;
  const bool get = m == "GET" || m == "HEAD";
  std::vector<std::string> allowed;  // methods of a matching path, for 405

  // Runs fn only with a valid token and writes the 401 itself otherwise. The branches return true
  // in both cases, since the request has been answered.
  auto guarded = [&](auto&& fn) {
    if (!tokenOK(req)) {
      writeJSONError(res, 401, "invalid or missing bridge token");
      return;
    }
    fn();
  };
  auto one = [&](std::string_view a, std::string_view b) {
    return seg.size() == 2 && seg[0] == "v1" && seg[1] == a && (b.empty() || true);
  };
  // The parameter must not be empty, so "/v1/videos/" is a 404 and not a lookup of an empty id.
  auto with_param = [&](std::string_view name) {
    return seg.size() == 3 && seg[0] == "v1" && seg[1] == name && !seg[2].empty();
  };

  if (one("health", "")) {
    allowed = {"GET"};
    if (get) return health(req, res), true;
  } else if (one("videos", "")) {
    allowed = {"GET"};
    if (get) return listVideos(res), true;
  } else if (with_param("videos")) {
    allowed = {"GET", "DELETE"};
    if (get) return getVideo(seg[2], res), true;
    if (m == "DELETE") return guarded([&] { deleteVideo(seg[2], res); }), true;
  } else if (seg.size() == 4 && seg[0] == "v1" && seg[1] == "videos" && !seg[2].empty() && seg[3] == "open") {
    allowed = {"POST"};
    if (m == "POST") return guarded([&] { openVideo(seg[2], res); }), true;
  } else if (one("downloads", "")) {
    allowed = {"GET", "POST"};
    if (get) return listDownloads(res), true;
    if (m == "POST") return guarded([&] { postDownload(req, res); }), true;
  } else if (with_param("downloads")) {
    allowed = {"DELETE"};
    if (m == "DELETE") return guarded([&] { cancelDownload(seg[2], res); }), true;
  } else if (seg.size() == 3 && seg[0] == "v1" && seg[1] == "extension" && seg[2] == "download") {
    allowed = {"POST"};
    if (m == "POST") return extensionDownload(req, res), true;
  } else if (one("events", "")) {
    allowed = {"GET"};
    if (get) return events(req, res), true;
  } else if (with_param("media")) {
    allowed = {"GET"};
    if (get) return media(req, seg[2], res), true;
  } else if (with_param("cover")) {
    allowed = {"GET"};
    if (get) return cover(req, seg[2], res), true;
  } else if (with_param("subtitles")) {
    allowed = {"GET"};
    if (get) return subtitles(req, seg[2], res), true;
  } else if (with_param("dictionaries")) {
    allowed = {"GET"};
    if (get) return dictionary(seg[2], res), true;
  }

  if (allowed.empty()) {
    writeText(res, 404, "404 page not found");
    return false;
  }
  // HEAD is served wherever GET is, so it is added here and not in each branch: {"GET", "DELETE"}
  // becomes "GET, HEAD, DELETE".
  std::string allow;
  for (const auto& a : allowed) {
    if (!allow.empty()) allow += ", ";
    allow += a;
    if (a == "GET") allow += ", HEAD";
  }
  res.set_header("Allow", allow);
  writeText(res, 405, "Method Not Allowed");
  return false;
}

// ---------------------------------------------------------------------------
// Video and download routes

void Server::health(const httplib::Request&, httplib::Response& res) {
  Json j = Json::object();
  j["ok"] = true;
  j["app"] = "Lumaread Desktop";
  j["version"] = config_.Version;
  j["port"] = config_.Port;
  // Tells a client that it needs a token without giving the token away.
  j["tokenRequired"] = !config_.Token.empty();
  if (config_.Toolchain != nullptr) {
    // With the request's context, the status query is cancelled when the server cuts this
    // connection off.
    j["toolchain"] = config_.Toolchain->Status(HttpServer::RequestContext());
  } else {
    j["toolchain"] = nullptr;
  }
  writeJSON(res, 200, j);
}

void Server::listVideos(httplib::Response& res) {
  auto videos = config_.Store->ListVideos();
  if (!videos) return writeJSONError(res, 500, videos.error().message());
  Json list = Json::array();
  for (const auto& v : *videos) list.push_back(library::ToJson(v));
  Json j = Json::object();
  j["videos"] = std::move(list);
  writeJSON(res, 200, j);
}

// A library record can outlast its file, for instance when the user deletes it by hand, so the
// disk is asked on each call.
bool Server::mediaExists(const library::VideoItem& v) const {
  if (v.MediaPath.empty()) return false;
  struct stat st {};
  return ::stat(v.MediaPath.c_str(), &st) == 0;
}

// An unknown id is not an error: the reply is a 200 with downloaded false and a null video. A
// record whose media file is gone looks the same to the client.
void Server::getVideo(const std::string& raw_id, httplib::Response& res) {
  std::string id = tasks::SanitizeVideoID(raw_id);
  if (id.empty()) return writeJSONError(res, 400, "invalid videoId");
  auto video = config_.Store->GetVideo(id);
  if (!video) return writeJSONError(res, 500, video.error().message());
  bool downloaded = video->has_value() && mediaExists(**video);
  Json j = Json::object();
  j["videoId"] = id;
  j["downloaded"] = downloaded;
  j["video"] = downloaded ? library::ToJson(**video) : Json(nullptr);
  auto task = config_.Store->GetLatestTaskByVideoID(id);
  // A failed task lookup also shows as null, so it does not spoil the answer about the video.
  j["task"] = task && task->has_value() ? library::ToJson(**task) : Json(nullptr);
  writeJSON(res, 200, j);
}

// The id is checked for its form but not looked up in the library. Both callbacks run here, focus
// before open, unlike in openInDesktop, which runs just one.
void Server::openVideo(const std::string& raw_id, httplib::Response& res) {
  std::string id = tasks::SanitizeVideoID(raw_id);
  if (id.empty()) return writeJSONError(res, 400, "invalid videoId");
  if (config_.OnFocusDesktop) config_.OnFocusDesktop();
  if (config_.OnOpenVideo) config_.OnOpenVideo(id);
  if (config_.Tasks != nullptr) config_.Tasks->Broadcast(tasks::kEventAppOpenVideo, Json{{"videoId", id}});
  writeJSON(res, 200, Json{{"ok", true}, {"videoId", id}});
}

void Server::deleteVideo(const std::string& raw_id, httplib::Response& res) {
  std::string id = tasks::SanitizeVideoID(raw_id);
  if (id.empty()) return writeJSONError(res, 400, "invalid videoId");
  if (auto st = config_.Store->DeleteVideo(id, true); !st) {
    return writeJSONError(res, 500, st.error().message());
  }
  // Sent only after the store has reported success, so listeners do not drop a video that is still
  // in the library.
  if (config_.Tasks != nullptr) config_.Tasks->Broadcast(tasks::kEventVideoDeleted, Json{{"videoId", id}});
  writeJSON(res, 200, Json{{"ok", true}, {"videoId", id}});
}

void Server::listDownloads(httplib::Response& res) {
  auto list = config_.Store->ListTasks(50);
  if (!list) return writeJSONError(res, 500, list.error().message());
  Json tasks = Json::array();
  for (const auto& t : *list) tasks.push_back(library::ToJson(t));
  writeJSON(res, 200, Json{{"tasks", std::move(tasks)}});
}

namespace {
// A bridge built without a task manager (fuzzing) still answers these routes.
constexpr const char* kNoDownloadQueue = "download queue unavailable";

// The body as a JSON object (null counts as an empty one); nullopt when it
// is too long, unreadable or not an object.
std::optional<Json> ReadJSONObject(const httplib::Request& req) {
  std::string body;
  if (auto st = HttpServer::ReadBody(req, kMaxBodyBytes, body); !st) {
    // The rest of the long body is still on the socket and would be read as the next request if
    // the connection were kept.
    if (st.error().kind() == ErrorKind::kTooLarge) HttpServer::CloseAfterResponse();
    return std::nullopt;
  }
  auto j = ParseJson(body);
  if (!j) return std::nullopt;
  // Both callers can then look up keys without a special case for null; a missing field is
  // reported by their own checks.
  if (j->is_null()) return Json::object();
  if (!j->is_object()) return std::nullopt;
  return std::move(*j);
}
}  // namespace

void Server::postDownload(const httplib::Request& req, httplib::Response& res) {
  auto body = ReadJSONObject(req);
  if (!body) return writeJSONError(res, 400, "invalid JSON request body");
  auto request = tasks::EnqueueRequestFromJson(*body);
  if (!request) return writeJSONError(res, 400, "invalid JSON request body");
  // Tested after the body, so a malformed request gets a 400 even when there is no queue.
  if (config_.Tasks == nullptr) return writeJSONError(res, 503, kNoDownloadQueue);
  auto result = config_.Tasks->Enqueue(*request);
  if (!result) return writeJSONError(res, 400, result.error().message());
  // 200 means that the video is already there; 202 means that the download was accepted and is
  // still to come.
  writeJSON(res, result->AlreadyReady ? 200 : 202, tasks::ToJson(*result));
}

// Opening a video takes precedence, and a plain focus is used only when no open callback is set.
void Server::openInDesktop(const std::string& id) {
  if (config_.OnOpenVideo) {
    config_.OnOpenVideo(id);
  } else if (config_.OnFocusDesktop) {
    config_.OnFocusDesktop();
  }
}

// Either opens a video that is already downloaded or queues the URL, and tells the extension which
// through status, "opened" or "queued". The origin check is narrower than the one in handle, which
// other allowed origins pass as well.
void Server::extensionDownload(const httplib::Request& req, httplib::Response& res) {
  if (!isExtensionOrigin(TrimAscii(req.get_header_value("Origin")))) {
    return writeJSONError(res, 403, "browser extension origin required");
  }
  auto body = ReadJSONObject(req);
  if (!body) return writeJSONError(res, 400, "invalid JSON request body");
  std::string fields[5];
  const char* keys[5] = {"url", "title", "channel", "thumbnailUrl", "quality"};
  for (int i = 0; i < 5; ++i) {
    auto it = body->find(keys[i]);
    // A missing or null field stays an empty string, while a value of another type is refused and
    // not converted: {"title": null} is accepted, {"title": 5} is a 400.
    if (it == body->end() || it->is_null()) continue;
    if (!it->is_string()) return writeJSONError(res, 400, "invalid JSON request body");
    fields[i] = it->get<std::string>();
  }
  std::string url = TrimAscii(fields[0]);
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return writeJSONError(res, 400, "valid http(s) url is required");
  }
  auto opened = [&](const std::string& id) {
    openInDesktop(id);
    writeJSON(res, 200, Json{{"ok", true}, {"status", "opened"}, {"videoId", id}});
  };
  // This shortcut runs before the queue is needed, so it works without a task manager. It wants
  // both the record and its file; if the file is gone, the request goes on to Enqueue.
  if (std::string id = tasks::ExtractVideoID(url); !id.empty()) {
    auto video = config_.Store->GetVideo(id);
    if (video && video->has_value() && mediaExists(**video)) return opened(id);
  }
  tasks::EnqueueRequest request;
  request.URL = url;
  request.Title = TrimAscii(fields[1]);
  request.Channel = TrimAscii(fields[2]);
  request.ThumbnailURL = TrimAscii(fields[3]);
  request.Quality = TrimAscii(fields[4]);
  if (request.Quality.empty()) request.Quality = "1080p";
  if (config_.Tasks == nullptr) return writeJSONError(res, 503, kNoDownloadQueue);
  auto result = config_.Tasks->Enqueue(request);
  if (!result) return writeJSONError(res, 400, result.error().message());
  // Enqueue may find the video ready when the lookup above did not. Video is tested too, because
  // opened needs its id.
  if (result->AlreadyReady && result->Video) return opened(result->Video->VideoID);
  writeJSON(res, 202, Json{{"ok", true},
                           {"status", "queued"},
                           {"taskId", result->Task.ID},
                           {"videoId", result->Task.VideoID},
                           {"reusedExisting", result->ReusedExisting}});
}

void Server::cancelDownload(const std::string& raw_id, httplib::Response& res) {
  std::string id = TrimAscii(raw_id);
  if (id.empty()) return writeJSONError(res, 400, "taskId is required");
  if (config_.Tasks == nullptr) return writeJSONError(res, 503, kNoDownloadQueue);
  if (auto st = config_.Tasks->Cancel(id); !st) return writeJSONError(res, 404, st.error().message());
  writeJSON(res, 200, Json{{"ok", true}, {"taskId", id}});
}

// ---------------------------------------------------------------------------
// Event stream

void Server::events(const httplib::Request& req, httplib::Response& res) {
  if (req.version != "HTTP/1.1" || config_.Tasks == nullptr) {
    // Without chunked transfer the stream cannot be flushed piece by piece.
    return writeJSONError(res, 500, "streaming unsupported");
  }
  // The provider below sends at most one message a call and is called again for the next, so what
  // must last between calls is kept here, outside it.
  struct Stream {
    EventHub::Subscription sub;
    bool connected = false;
    Clock::time_point next_ping;
  };
  auto st = std::make_shared<Stream>();
  // Subscribing before the reply starts means that events raised while the headers go out wait in
  // the queue.
  st->sub = config_.Tasks->Subscribe();
  const auto interval = config_.PingInterval;
  st->next_ping = Clock::now() + interval;
  HttpServer* http = http_.get();

  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  if (req.get_header_value("Connection") != "close") res.set_header("Connection", "keep-alive");
  res.set_chunked_content_provider("text/event-stream", [st, interval, http](size_t, httplib::DataSink& sink) {
    auto write = [&](const std::string& s) { return sink.write(s.data(), s.size()); };
    if (!st->connected) {
      st->connected = true;
      // A line that starts with a colon is a comment in an event stream, so the client's event
      // handlers ignore it. Sending it at once shows that the stream is open before the first
      // event.
      return write(": connected\n\n");
    }
    while (true) {
      if (http->Stopping()) {
        // done() ends the chunked body properly, so the client sees a finished reply. Returning
        // false, as below for a client that has left, just drops the connection.
        sink.done();
        return true;
      }
      if (HttpServer::PeerGone()) return false;
      auto now = Clock::now();
      // Tested before the queue on each call, so a steady run of events cannot hold pings back.
      // Missed pings are skipped, not sent in a burst: with a 20 s interval, next_ping at 40 s and
      // now at 65 s, the loop steps to 60 and then 80, and one ping goes out.
      if (now >= st->next_ping) {
        while (st->next_ping <= now) st->next_ping += interval;
        return write(": ping\n\n");
      }
      // Short waits so that a client that left or a stopping server is noticed soon.
      auto wait = std::min<Clock::duration>(std::chrono::milliseconds(200), st->next_ping - now);
      // The cast to milliseconds rounds down, so a remaining 0.4 ms would become 0 and the loop
      // would spin until the ping was due. The extra millisecond carries the wait past that point;
      // the longest wait is 201 ms.
      auto ev = st->sub.queue().NextFor(std::chrono::duration_cast<std::chrono::milliseconds>(wait) +
                                        std::chrono::milliseconds(1));
      if (ev) {
        return write(fmt::format("event: {}\ndata: {}\n\n", ev->type, DumpJson(EventToJson(*ev))));
      }
      // Looked at only when no event came, so events still in the queue are sent before the stream
      // ends.
      if (st->sub.queue().Closed()) {
        sink.done();
        return true;
      }
    }
  });
}

// ---------------------------------------------------------------------------
// Files

std::optional<library::VideoItem> Server::videoForFileRoute(const std::string& raw_id,
                                                            httplib::Response& res) {
  // When this returns nullopt the error reply is already in res, and the caller just returns. A
  // store failure and an unknown id both give a 404 here.
  std::string id = tasks::SanitizeVideoID(raw_id);
  if (id.empty()) {
    writeText(res, 400, "invalid videoId");
    return std::nullopt;
  }
  auto video = config_.Store->GetVideo(id);
  if (!video || !video->has_value()) {
    writeText(res, 404, "video not found");
    return std::nullopt;
  }
  return std::move(**video);
}

// Size, time and content all come from the one descriptor opened here, so they belong together
// even if another file takes over the path meanwhile. The request is consulted only when ranges is
// true.
void Server::serveFile(const httplib::Request& req, httplib::Response& res, const std::string& path,
                       const std::string& content_type, const char* missing, const char* stat_error,
                       bool ranges) {
  auto file = std::make_shared<FileHandle>();
  file->fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file->fd < 0) return writeText(res, 404, missing);
  struct stat st {};
  if (::fstat(file->fd, &st) != 0) return writeText(res, 500, stat_error);
  // Opening a directory for reading succeeds, so it has to be turned away here; it is reported as
  // missing.
  if (!S_ISREG(st.st_mode)) return writeText(res, 404, missing);
  const int64_t size = st.st_size;

  FilePlan plan;
  if (ranges) {
    plan = PlanFileResponse(req.method, [&](const char* name) { return req.get_header_value(name); }, size,
                            static_cast<int64_t>(st.st_mtim.tv_sec));
  } else {
    plan.length = size;
  }
  // Set before the status is examined, so that 304, 412 and 416 replies carry the planned headers
  // too.
  for (auto& [k, v] : plan.headers) res.set_header(k, v);
  if (plan.status == 304) {
    res.status = 304;
    return;
  }
  if (plan.status == 412 || plan.status == 416) return writeText(res, plan.status, plan.error);

  res.status = plan.status;
  if (plan.length == 0) {
    res.set_content(std::string(), content_type);
    return;
  }
  // The provider's offset counts from the start of the body, not of the file. For a range that
  // starts at byte 1000, the first call has offset 0 and reads from 1000; after a full 64 MiB call
  // the next has offset 67,108,864 and reads from 67,109,864.
  const int64_t base = plan.offset;
  res.set_content_provider(
      static_cast<size_t>(plan.length), content_type,
      [file, base](size_t offset, size_t length, httplib::DataSink& sink) {
        // The captured file keeps the descriptor open after serveFile has returned, until the
        // response lets go of the provider.
        return HttpServer::SendFileRange(sink, file->fd, base + static_cast<int64_t>(offset), length);
      });
}

void Server::media(const httplib::Request& req, const std::string& id, httplib::Response& res) {
  auto video = videoForFileRoute(id, res);
  if (!video) return;
  serveFile(req, res, video->MediaPath, "video/mp4", "media file missing on disk", "unable to stat media file",
            true);
}

// Tries the recorded path, or the usual name in the video's folder when none is recorded. If that
// cannot be opened, ensureLocalCover makes a cover, so a first request can take much longer than
// later ones.
void Server::cover(const httplib::Request& req, const std::string& id, httplib::Response& res) {
  auto video = videoForFileRoute(id, res);
  if (!video) return;
  std::string path = video->CoverPath;
  if (path.empty() && !video->FolderPath.empty()) {
    path = (std::filesystem::path(video->FolderPath) / library::kCoverFileName).string();
  }
  if (!CanOpen(path)) {
    auto made = ensureLocalCover(HttpServer::RequestContext(), *video);
    if (made) {
      path = *made;
    } else {
      return writeText(res, 404, "cover image missing on disk");
    }
  }
  if (req.has_param("w") && ImageContentType(path) == "image/jpeg") {
    auto w = ParseInt64(req.get_param_value("w"));
    if (w && *w > 0) {
      // The limit is applied in 64 bits, before the cast: w=5000000000 becomes 4096 and does not
      // wrap in an int. A w that is malformed, zero or negative is ignored and the full cover is
      // served.
      if (auto thumb = CoverThumbnail(path, static_cast<int>(std::min<int64_t>(*w, 4096)))) path = *thumb;
    }
  }
  // A client may show a replaced cover's old picture for up to an hour. The 404 above returns
  // before this line, so a missing cover is not cached by it.
  res.set_header("Cache-Control", "public, max-age=3600");
  serveFile(req, res, path, ImageContentType(path), "cover image missing on disk", "unable to stat cover image",
            true);
}

// Tries to download a thumbnail first and then to take a frame from the media file, and returns
// the path of the first that works. The four attempts have timeouts of 6, 6, 10 and 10 seconds, so
// the caller can be held for about half a minute.
std::optional<std::string> Server::ensureLocalCover(const Context::Ptr& ctx, const library::VideoItem& video) {
  if (video.FolderPath.empty()) return std::nullopt;
  const std::filesystem::path target = std::filesystem::path(video.FolderPath) / library::kCoverFileName;
  auto record = [&]() -> std::optional<std::string> {
    library::VideoItem updated = video;
    updated.CoverPath = target.string();
    // A failed save is ignored: the picture is on disk and can be served all the same.
    if (config_.Store != nullptr) (void)config_.Store->UpsertVideo(updated);
    return target.string();
  };

  // YouTube video ids have 11 characters; other sources go straight to the frame grab.
  if (video.VideoID.size() == 11 && tasks::isYouTubeVideoURL(video.SourceURL)) {
    http::Client client("Lumaread-Desktop/" + config_.Version);
    // The largest size does not exist for every video, so the smaller one is tried after it.
    for (const char* name : {"maxresdefault.jpg", "hqdefault.jpg"}) {
      http::Request r;
      r.url = fmt::format("{}/vi/{}/{}", config_.ThumbnailHost, video.VideoID, name);
      r.timeout = std::chrono::seconds(6);
      r.max_body_bytes = kMaxThumbnailBytes;
      auto resp = client.Do(ctx, r);
      // A body of 1024 bytes or less is not taken as a usable picture, even with status 200, and
      // the next name is tried.
      if (!resp || resp->status != 200 || resp->body.size() <= 1024) continue;
      if (!fs::WriteFileAtomic(target, resp->body, 0644)) continue;
      return record();
    }
  }

  if (config_.Toolchain != nullptr && !video.MediaPath.empty()) {
    auto converter = config_.Toolchain->ResolvePath("ffmpeg");
    if (converter.source != toolchain::kSourceMissing) {
      // A clip shorter than three seconds has no frame at position 3, so the very first frame is
      // the second choice.
      for (const char* position : {"3", "0"}) {
        proc::Options o;
        // With -ss ahead of -i, ffmpeg seeks in the input and does not decode everything up to the
        // position. -y lets it replace an existing file without asking.
        o.argv = {converter.path, "-y", "-ss", position, "-i", video.MediaPath,
                  "-frames:v", "1", "-q:v", "3", target.string()};
        o.env = config_.Toolchain->ChildEnv();
        o.timeout = std::chrono::seconds(10);
        o.capture = false;
        auto out = proc::Run(ctx, o);
        // ffmpeg can exit with success and write no frame, for instance after a seek past the end,
        // so the file's size is checked too.
        if (out && out->Success() && fs::FileSize(target) > 0) return record();
      }
    }
  }
  return std::nullopt;
}

void Server::subtitles(const httplib::Request& req, const std::string& id, httplib::Response& res) {
  // Set before any lookup, so the 404 replies carry it as well and a track added later is found on
  // the next request.
  res.set_header("Cache-Control", "no-cache");
  auto video = videoForFileRoute(id, res);
  if (!video) return;
  std::string format = LowerAscii(TrimAscii(req.get_param_value("format")));
  if (format == "words") {
    if (video->FolderPath.empty()) return writeText(res, 404, "word timings not found");
    // With "file", the word timings beside that track (site captions keep theirs as
    // "video.en.words.json"); without it, the speech recogniser's.
    std::string wordsFile = "video.en.whisper.words.json";
    if (std::string file = TrimAscii(req.get_param_value("file")); !file.empty()) {
      wordsFile = WordsFileForTrack(*video, file);
      // A track that was asked for by name but has no word timings is a 404; the default file does
      // not stand in, as its timings belong to another text.
      if (wordsFile.empty()) return writeText(res, 404, "word timings not found");
    }
    auto data = fs::ReadFile(std::filesystem::path(video->FolderPath) / wordsFile, kMaxTextFile);
    if (!data) return writeText(res, 404, "word timings not found");
    res.status = 200;
    res.set_content(std::move(*data), "application/json; charset=utf-8");
    return;
  }
  std::string path = ChooseSubtitlePath(*video, req.get_param_value("lang"), req.get_param_value("file"));
  if (path.empty()) return writeText(res, 404, "subtitle file not found");
  auto data = fs::ReadFile(path, kMaxTextFile);
  if (!data) return writeText(res, 404, "subtitle file missing on disk");
  // Files stored before subtitles were decoded on the way in may be in a legacy
  // encoding; the reply says UTF-8, so it is.
  if (!subtitles::IsValidUtf8(*data)) {
    if (auto decoded = subtitles::DecodeText(*data)) *data = std::move(decoded->text);
  }
  res.status = 200;
  if (format == "vtt") {
    // The conversion is made for each request and not stored. Any format other than "vtt" and
    // "words", an empty one included, gets the text as plain text.
    res.set_content(srtToWebVTT(*data), "text/vtt; charset=utf-8");
  } else {
    res.set_content(std::move(*data), "text/plain; charset=utf-8");
  }
}

void Server::dictionary(const std::string& raw_language, httplib::Response& res) {
  std::string language = TrimAscii(raw_language);
  if (std::find(kDictionaryLanguages.begin(), kDictionaryLanguages.end(), language) ==
      kDictionaryLanguages.end()) {
    return writeText(res, 400, "unsupported language");
  }
  std::string dir = TrimAscii(config_.AppDataDir);
  if (dir.empty()) return writeText(res, 404, "dictionary package not downloaded");
  res.set_header("Cache-Control", "no-cache");
  // For "englishFrench" this is dictionaries/englishFrench.json under the app data folder.
  std::string path = (std::filesystem::path(dir) / "dictionaries" / (language + ".json")).string();
  // With ranges off, serveFile does not look at the request, so a bare GET will do and the whole
  // file is sent.
  httplib::Request none;
  none.method = "GET";
  serveFile(none, res, path, "application/json; charset=utf-8", "dictionary package not downloaded",
            "dictionary package not downloaded", false);
}

}  // namespace lumaread::bridge
