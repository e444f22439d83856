#pragma once

// An HTTP engine: cpp-httplib's request parser and response writer, with our
// own connection handling around it (the desktop bridge and the account
// service). Every connection gets a thread of its own (an open event stream
// never holds up other requests), request lines and headers are bounded in
// size and time (TLS handshake included), connections are capped in total and
// per client address, and shutdown can close idle connections at once and cut
// the rest off at a deadline.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <filesystem>

#include <httplib.h>

#include "core/context.h"
#include "core/error.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace lumaread::http {

struct HttpLimits {
  // Request line and headers (and a TLS handshake before them) must arrive
  // within this in total, however slowly their bytes trickle in. Counted from
  // the moment the server starts waiting for the request, or, when
  // idle_timeout is set, from the request's first byte.
  std::chrono::milliseconds header_timeout{10000};
  // How long a connection may wait for the first byte of a request (a new
  // one, or the next on a kept-alive one); 0: header_timeout covers the wait.
  std::chrono::milliseconds idle_timeout{0};
  // Request line plus headers, in bytes.
  size_t max_header_bytes = 64 * 1024;
  // A body read that makes no progress for this long ends the connection.
  // Response writes have no such limit: a client that stops reading (a paused
  // player) keeps its connection for as long as it stays connected, and one
  // that has gone is noticed from the socket (reset or hang-up).
  std::chrono::milliseconds io_timeout{60000};
  // Open connections at once, in total and from one client address; 0: no
  // cap. A connection past a cap is answered 503 (total) or 429 (address),
  // or over TLS just closed, without reading its request.
  size_t max_connections = 0;
  size_t max_connections_per_address = 0;
};

class HttpServer : public httplib::Server {
 public:
  // Handles one request after its headers are read; the body, when there is
  // one, is still unread (ReadBody). Must set res.
  using RequestHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit HttpServer(HttpLimits limits, RequestHandler handler);
  ~HttpServer() override;

  // Serves HTTPS with this certificate chain and key (PEM); call before
  // StartServing. TLS 1.2 or later.
  Status EnableTls(const std::filesystem::path& cert_chain, const std::filesystem::path& key);
  bool Tls() const { return tls_ != nullptr; }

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
  // Connections refused by a cap since the start.
  uint64_t RefusedCount() const { return refused_.load(); }
  // Serves one connected socket on the calling thread until it closes, then
  // closes it (the fuzz target feeds raw bytes through a socket pair).
  bool ServeSocket(socket_t sock) { return process_and_close_socket(sock); }

 private:
  struct Conn;
  class ConnStream;
  bool process_and_close_socket(socket_t sock) override;
  // Counts the connection in; false (and the connection answered and
  // closed) when a cap or shutdown refuses it.
  bool Admit(Conn& conn);

  HttpLimits limits_;
  RequestHandler handler_;
  Context::Ptr root_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::set<Conn*> conns_;
  std::map<std::string, size_t> per_address_;
  std::atomic<uint64_t> refused_{0};
  SSL_CTX* tls_ = nullptr;
  std::atomic<bool> stopping_{false};
  bool serving_ = false;
  bool serve_done_ = false;
  std::thread serve_thread_;
};

}  // namespace lumaread::http
