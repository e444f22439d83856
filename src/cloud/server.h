#pragma once

#include <memory>
#include <string>
#include <thread>

#include "cloud/config.h"
#include "cloud/service.h"
#include "core/error.h"

namespace httplib {
class Server;
}

namespace lumaread::cloud {

// Carries the Service over HTTP, or HTTPS when the configuration names a
// certificate and key. Plain HTTP is served only on loopback unless allowed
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
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string scheme_, host_;
  int port_ = 0;
};

bool IsLoopbackHost(const std::string& host);

}  // namespace lumaread::cloud
