#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lumaread::testing {

// A request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent, with the query
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  // Value of the first header with this name (case-insensitive), or "".
  std::string Header(std::string_view name) const;
};

// A local HTTP/1.1 server on 127.0.0.1 (a random free port) for tests that
// need a real peer: fixed replies, files and byte strings with Range support,
// and scripted faults. Every request is recorded. Routes are exact paths;
// unknown paths answer 404. Safe to script while it serves.
class TestHttpServer {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Full control over the answer; runs on a server thread.
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // threads: how many requests are served at once (0: the library's default of 8).
  explicit TestHttpServer(size_t threads = 0);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string BaseUrl() const;
  // BaseUrl() + path
  std::string Url(std::string_view path) const;

  // method "" matches any method; a later registration for the same method
  // and path replaces the earlier one.
  void Handle(const std::string& method, const std::string& path, Handler handler);

  // A fixed answer to any method.
  void Reply(const std::string& path, int status, std::string body,
             Headers headers = {}, std::string content_type = "text/plain");
  // A JSON answer.
  void ReplyJson(const std::string& path, int status, std::string json);
  // Bytes served with Range support (206 with Content-Range, 416 past the end).
  void ServeBytes(const std::string& path, std::string bytes,
                  std::string content_type = "application/octet-stream");
  // The file's current contents at each request, with Range support.
  void ServeFile(const std::string& path, std::filesystem::path file,
                 std::string content_type = "application/octet-stream");
  // A redirect; no Location header when location is nullopt.
  void Redirect(const std::string& path, int status, std::optional<std::string> location);
  // Sends chunk_size bytes, then waits interval, until the body is out.
  // declare_length false sends it chunked.
  void SlowBody(const std::string& path, std::string bytes, size_t chunk_size,
                std::chrono::milliseconds interval, bool declare_length = true);
  // Declares the whole body (Content-Length, or chunked when declare_length
  // is false) but sends only its first sent_bytes, then drops the connection.
  void CutBody(const std::string& path, std::string bytes, size_t sent_bytes,
               bool declare_length = true);

  // Requests received so far, in order.
  std::vector<RecordedRequest> Requests() const;
  // Requests received for this path.
  std::vector<RecordedRequest> RequestsFor(std::string_view path) const;
  void ClearRequests();

  // Waits up to d, waking early when the server stops; false when stopping.
  bool Pause(std::chrono::milliseconds d);

 private:
  void Dispatch(const httplib::Request& req, httplib::Response& res);

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Handler>> routes_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace lumaread::testing
