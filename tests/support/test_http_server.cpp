/*
 * Runs an httplib server on a background thread and passes its requests to Dispatch, which records
 * them and looks up a scripted route. The reply, file and fault helpers each build a handler and
 * register it through Handle, so routes can change while the server runs. mu_ guards the routes,
 * the records and the stop flag, but handlers run outside it. Slow bodies wait in Pause, which the
 * destructor wakes before it stops the server and joins the thread.
 */
#include "tests/support/test_http_server.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace lumaread::testing {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  // Only the wanted name needs lowering here, as Dispatch stores header names in lower case
  // already.
  std::string want = Lower(name);
  for (const auto& [k, v] : headers) {
    if (k == want) return v;
  }
  return "";
}

TestHttpServer::TestHttpServer(size_t threads) {
  if (threads > 0) server_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // The library sees one catch-all pattern per method; exact paths are matched in Dispatch against
  // routes_, which can be changed under mu_ at any time.
  auto dispatch = [this](const httplib::Request& req, httplib::Response& res) { Dispatch(req, res); };
  server_.Get(".*", dispatch);
  server_.Post(".*", dispatch);
  server_.Put(".*", dispatch);
  server_.Patch(".*", dispatch);
  server_.Delete(".*", dispatch);
  server_.Options(".*", dispatch);
  // Idle keep-alive connections must not hold up the shutdown for long.
  server_.set_keep_alive_timeout(1);
  // Binding here, before the thread starts, makes the port known to the constructor and lets a
  // failure be thrown to the caller.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test http server: cannot bind 127.0.0.1");
  // The wait below keeps the constructor from returning before the server runs, so a test's first
  // request and the destructor's stop() both meet a running server.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestHttpServer::~TestHttpServer() {
  {
    // Setting the flag under mu_ keeps a Pause that has just tested it, but is not yet asleep,
    // from missing the notification.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string TestHttpServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string TestHttpServer::Url(std::string_view path) const { return BaseUrl() + std::string(path); }

bool TestHttpServer::Pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  // wait_for returns the flag's final value: a full wait with no stop gives false, hence true
  // here, and a stop gives false at once.
  return !stop_cv_.wait_for(lock, d, [this] { return stopping_; });
}

void TestHttpServer::Handle(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mu_);
  // Held by shared_ptr so that a request already running the old handler keeps it alive when the
  // route is replaced.
  routes_[{method, path}] = std::make_shared<Handler>(std::move(handler));
}

void TestHttpServer::Dispatch(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest rec{req.method, req.path, req.target, {}, req.body};
  for (const auto& [k, v] : req.headers) rec.headers.emplace_back(Lower(k), v);
  std::shared_ptr<Handler> handler;
  {
    std::lock_guard lock(mu_);
    // Recorded before the lookup, so requests that end in 404 show up in Requests() too.
    requests_.push_back(std::move(rec));
    // HEAD is answered by the GET route, without the body.
    std::string method = req.method == "HEAD" ? "GET" : req.method;
    // The exact method wins over the "" entry: with a GET route and a Reply on the same path, GET
    // takes the first and POST the second.
    for (const auto& key : {std::pair{method, req.path}, std::pair{std::string(), req.path}}) {
      auto it = routes_.find(key);
      if (it != routes_.end()) {
        handler = it->second;
        break;
      }
    }
  }
  // mu_ is released by now, so a handler may call Pause, Requests or Handle without deadlocking,
  // and a slow one does not hold up others.
  if (!handler) {
    res.status = 404;
    res.set_content("not found", "text/plain");
    return;
  }
  (*handler)(req, res);
}

void TestHttpServer::Reply(const std::string& path, int status, std::string body, Headers headers,
                           std::string content_type) {
  // The lambda keeps its own copies of the arguments, since it runs long after this call has
  // returned.
  Handle("", path, [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    for (const auto& [k, v] : headers) res.set_header(k, v);
    res.set_content(body, content_type);
  });
}

void TestHttpServer::ReplyJson(const std::string& path, int status, std::string json) {
  Reply(path, status, std::move(json), {}, "application/json");
}

void TestHttpServer::ServeBytes(const std::string& path, std::string bytes, std::string content_type) {
  Handle("GET", path, [=](const httplib::Request&, httplib::Response& res) {
    res.set_header("Accept-Ranges", "bytes");
    res.set_content(bytes, content_type);  // the server cuts Range requests from this
  });
}

void TestHttpServer::ServeFile(const std::string& path, std::filesystem::path file,
                               std::string content_type) {
  Handle("GET", path, [=](const httplib::Request&, httplib::Response& res) {
    // Opened anew for each request: a test can replace the file between requests, and a file that
    // does not exist yet answers 404 until it does.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    res.set_header("Accept-Ranges", "bytes");
    res.set_content(bytes, content_type);
  });
}

void TestHttpServer::Redirect(const std::string& path, int status, std::optional<std::string> location) {
  Handle("", path, [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    if (location) res.set_header("Location", *location);
  });
}

void TestHttpServer::SlowBody(const std::string& path, std::string bytes, size_t chunk_size,
                              std::chrono::milliseconds interval, bool declare_length) {
  // One immutable body is shared by the handler and its providers, so concurrent requests read it
  // without copying or locking.
  auto data = std::make_shared<const std::string>(std::move(bytes));
  // A chunk size of 0 would leave the send loop below stuck at the same offset.
  chunk_size = std::max<size_t>(chunk_size, 1);
  Handle("GET", path, [this, data, chunk_size, interval, declare_length](const httplib::Request&,
                                                                         httplib::Response& res) {
    // Sends [offset, end) a chunk at a time; false when the peer or the server went away.
    auto send = [this, data, chunk_size, interval](size_t offset, size_t end, httplib::DataSink& sink) {
      while (offset < end) {
        size_t n = std::min(chunk_size, end - offset);
        if (!sink.write(data->data() + offset, n)) return false;
        offset += n;
        // There is no wait after the last chunk: 10 bytes in chunks of 4 go out as 4, 4 and 2 with
        // two pauses.
        if (offset < end && !Pause(interval)) return false;
      }
      return true;
    };
    if (declare_length) {
      res.set_content_provider(data->size(), "application/octet-stream",
                               [send](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return send(offset, offset + length, sink);
                               });
    } else {
      res.set_chunked_content_provider("application/octet-stream",
                                       [send, data](size_t offset, httplib::DataSink& sink) {
                                         if (!send(offset, data->size(), sink)) return false;
                                         // A chunked body has no length to reach, so done() is
                                         // what tells the library that it is complete.
                                         sink.done();
                                         return true;
                                       });
    }
  });
}

void TestHttpServer::CutBody(const std::string& path, std::string bytes, size_t sent_bytes,
                             bool declare_length) {
  auto data = std::make_shared<const std::string>(std::move(bytes));
  sent_bytes = std::min(sent_bytes, data->size());
  // Returning false from a provider makes the server close the connection.
  auto provider = [data, sent_bytes](size_t offset, httplib::DataSink& sink) {
    // For a 10-byte body with sent_bytes 4, the client is promised 10 bytes, gets 4 and then loses
    // the connection.
    if (offset < sent_bytes) sink.write(data->data() + offset, sent_bytes - offset);
    return false;
  };
  Handle("GET", path, [=](const httplib::Request&, httplib::Response& res) {
    if (declare_length) {
      res.set_content_provider(data->size(), "application/octet-stream",
                               [provider](size_t offset, size_t, httplib::DataSink& sink) {
                                 return provider(offset, sink);
                               });
    } else {
      res.set_chunked_content_provider("application/octet-stream", provider);
    }
  });
}

std::vector<RecordedRequest> TestHttpServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<RecordedRequest> TestHttpServer::RequestsFor(std::string_view path) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    // The stored path has no query, so a request for "/a?x=1" is found under "/a".
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void TestHttpServer::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

}  // namespace lumaread::testing
