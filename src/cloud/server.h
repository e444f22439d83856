#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "cloud/config.h"
#include "cloud/service.h"
#include "core/error.h"

namespace lumaread::http {
class HttpServer;
}

namespace lumaread::cloud {

// Carries the Service over HTTP, or HTTPS when the configuration names a
// certificate and key, with the core engine's limits: a total deadline for
// request headers, connection caps in total and per client address. Plain HTTP is served only on loopback unless allowed
// explicitly (a proxy on another host).
class HttpServer {
 public:
  static Result<std::unique_ptr<HttpServer>> Start(Service& service, const Config& config);
  ~HttpServer();

  int port() const { return port_; }
  // "http(s)://host:port"
  std::string BaseUrl() const;
  // Blocks until Stop (from another thread or a signal handler's thread).
  void Wait();
  void Stop();

 private:
  HttpServer() = default;
  std::unique_ptr<http::HttpServer> server_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::string scheme_, host_;
  int port_ = 0;
};

bool IsLoopbackHost(const std::string& host);

}  // namespace lumaread::cloud
