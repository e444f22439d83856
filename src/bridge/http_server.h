#pragma once

// The loopback HTTP engine under the bridge: cpp-httplib's request parser and
// response writer, with our own connection handling around it. Every
// connection gets a thread of its own (an open event stream never holds up
// other requests), request lines and headers are bounded in size and time,
// and shutdown can close idle connections at once and cut the rest off at a
// deadline.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <httplib.h>

#include "core/context.h"
#include "core/error.h"

namespace lumaread::bridge {

struct HttpLimits {
  // Request line and headers must arrive within this, counted from the
  // moment the server starts waiting for the request.
  std::chrono::milliseconds header_timeout{10000};
  // Request line plus headers, in bytes.
  size_t max_header_bytes = 64 * 1024;
  // A body read that makes no progress for this long ends the connection.
  // Response writes have no such limit: a client that stops reading (a paused
  // player) keeps its connection for as long as it stays connected, and one
  // that has gone is noticed from the socket (reset or hang-up).
  std::chrono::milliseconds io_timeout{60000};
};

class HttpServer : public httplib::Server {
 public:
  // Handles one request after its headers are read; the body, when there is
  // one, is still unread (ReadBody). Must set res.
  using RequestHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit HttpServer(HttpLimits limits, RequestHandler handler);
  ~HttpServer() override;

  // Binds host:port (port 0 lets the system choose); returns the bound port.
  // Error text is "listen <host>:<port>: <cause>".
  Result<int> Bind(const std::string& host, int port);
  // Serves on a background thread until Shutdown.
  void StartServing();
  // Stops accepting, closes idle connections, asks streams to end, waits for
  // running requests until ctx ends, then cuts the remaining connections off.
  // Returns ctx's error when it had to cut.
  Status Shutdown(const Context::Ptr& ctx);
  bool Stopping() const { return stopping_.load(); }

  // --- for handlers, on their connection's thread ---
  // Cancelled when the server cuts the connection off.
  static Context::Ptr RequestContext();
  // Closes the connection after this response (an unread body, for example).
  static void CloseAfterResponse();
  // True when the client has closed or reset its side of the connection.
  static bool PeerGone();
  // Reads the request body (Content-Length or chunked) into out. Fails with
  // kTooLarge past max_bytes (the connection is then closed after the
  // response) and with an error when the body is malformed or stalls.
  static Status ReadBody(const httplib::Request& req, size_t max_bytes, std::string& out);

  // Writes up to length bytes of file_fd from offset as response body
  // through sink (a content provider's), at most 64 MiB a call, by
  // sendfile: no copy through user space. Returns sink.write's result.
  static bool SendFileRange(httplib::DataSink& sink, int file_fd, int64_t offset, size_t length);

  // Number of open connections (tests).
  size_t ConnectionCount() const;
  // Serves one connected socket on the calling thread until it closes, then
  // closes it (the fuzz target feeds raw bytes through a socket pair).
  bool ServeSocket(socket_t sock) { return process_and_close_socket(sock); }

 private:
  struct Conn;
  class ConnStream;
  bool process_and_close_socket(socket_t sock) override;

  HttpLimits limits_;
  RequestHandler handler_;
  Context::Ptr root_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::set<Conn*> conns_;
  std::atomic<bool> stopping_{false};
  bool serving_ = false;
  bool serve_done_ = false;
  std::thread serve_thread_;
};

}  // namespace lumaread::bridge
