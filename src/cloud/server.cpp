/*
 * Turns HTTP requests into ApiRequest values for the Service and its ApiReply back into responses.
 * Start checks the listen address, sets the connection limits, installs one handler for all
 * routes, then binds and serves. The handler reads the body, answers /metrics itself and passes
 * everything else on; each way out of it ends in one call that counts and logs the request.
 * Handlers run concurrently and share the Service and the Metrics object, which has its own lock.
 * Stop shuts the engine down and then releases Wait.
 */
#include "cloud/server.h"

#include <sys/socket.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/http_server.h"
#include "core/log.h"

namespace lumaread::cloud {
namespace {

// The largest request is a vocabulary push; the service holds other routes
// to less.
constexpr size_t kMaxBody = 245760;

std::string ClientIp(const httplib::Request& req, bool trust_proxy) {
  if (trust_proxy) {
    std::string xff = req.get_header_value("X-Forwarded-For");
    if (!xff.empty()) {
      // The proxy appends the address it saw last; earlier entries are the
      // client's own claims.
      size_t comma = xff.rfind(',');
      std::string last = comma == std::string::npos ? xff : xff.substr(comma + 1);
      size_t b = last.find_first_not_of(' ');
      if (b != std::string::npos) return last.substr(b);
    }
  }
  return req.remote_addr;
}

// Request counts and times for /metrics, by route and status. Routes are the
// API's fixed paths (everything else is "other"), so the label set stays
// small whatever paths clients send.
class Metrics {
 public:
  // Returns only strings written here, so label values need no escaping. A new API path counts as
  // "other" until it is added to the list; "/store/a/b" counts as "/store".
  static std::string Route(const std::string& path) {
    static const char* known[] = {"/auth/email/request", "/auth/email/verify", "/auth/google", "/auth/desktop/config",
                                  "/auth/logout",        "/me",                "/me/profile",  "/sync/v1/pull",
                                  "/sync/v1/push",       "/v1/lookup",         "/healthz",     "/metrics"};
    for (const char* k : known) {
      if (path == k) return k;
    }
    if (path.starts_with("/v1/dictionaries/")) return "/v1/dictionaries";
    if (path.starts_with("/store/")) return "/store";
    return "other";
  }
  void Add(const std::string& route, int status, double seconds) {
    std::lock_guard lock(mu_);
    auto& c = counts_[{route, status}];
    c.n += 1;
    c.seconds += seconds;
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    std::string out =
        "# HELP lumaread_cloud_requests_total Requests answered, by route and status.\n"
        "# TYPE lumaread_cloud_requests_total counter\n";
    for (const auto& [k, c] : counts_) {
      out += fmt::format("lumaread_cloud_requests_total{{route=\"{}\",status=\"{}\"}} {}\n", k.first, k.second, c.n);
    }
    out +=
        "# HELP lumaread_cloud_request_seconds_total Time spent answering, by route and status.\n"
        "# TYPE lumaread_cloud_request_seconds_total counter\n";
    // A second pass over the same map, because the text format wants all samples of one metric
    // together under its HELP and TYPE lines. The lock is held across both passes, so the two
    // metrics agree.
    for (const auto& [k, c] : counts_) {
      out += fmt::format("lumaread_cloud_request_seconds_total{{route=\"{}\",status=\"{}\"}} {:.6f}\n", k.first,
                         k.second, c.seconds);
    }
    return out;
  }

 private:
  struct Count {
    uint64_t n = 0;
    double seconds = 0;
  };
  std::mutex mu_;
  std::map<std::pair<std::string, int>, Count> counts_;
};

}  // namespace

bool IsLoopbackHost(const std::string& host) {
  return host == "127.0.0.1" || host == "::1" || host == "localhost" || host.rfind("127.", 0) == 0;
}

Result<std::unique_ptr<HttpServer>> HttpServer::Start(Service& service, const Config& config) {
  std::unique_ptr<HttpServer> s(new HttpServer());
  bool tls = !config.tls_cert.empty();
  if (!tls && !IsLoopbackHost(config.listen_host) && !config.allow_plain_http) {
    return Failf("listen {}: plain HTTP is served only on loopback; give --tls-cert and --tls-key, "
                 "or --allow-plain-http behind a proxy",
                 config.listen_host);
  }
  http::HttpLimits limits;
  limits.header_timeout = config.header_timeout;
  // Short: an idle connection holds a thread and counts against the caps.
  limits.idle_timeout = std::chrono::seconds(2);
  limits.io_timeout = std::chrono::seconds(10);
  limits.max_header_bytes = 16 * 1024;
  limits.max_connections = static_cast<size_t>(config.threads);
  // A negative setting means unset. The default is then 32, or 0 behind a proxy, where connections
  // arrive from the proxy's address and one cap would be shared by its clients.
  int per_ip = config.connections_per_ip >= 0 ? config.connections_per_ip : config.trust_proxy ? 0 : 32;
  limits.max_connections_per_address = static_cast<size_t>(per_ip);

  bool trust_proxy = config.trust_proxy;
  auto metrics = std::make_shared<Metrics>();
  // The handler outlives this call, so it copies trust_proxy and shares ownership of metrics
  // rather than refer to config. The service is held by reference and must outlive the server.
  auto handle = [&service, trust_proxy, metrics](const httplib::Request& req, httplib::Response& res) {
    const auto started = std::chrono::steady_clock::now();
    const std::string route = Metrics::Route(req.path);
    std::string body;
    // One line per request: no query (it can carry a word or a language),
    // no header values.
    auto done = [&](int status) {
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      metrics->Add(route, status, seconds);
      log::Infof("access {} {} {} {} {:.1f}ms {}B", ClientIp(req, trust_proxy), req.method, route, status,
                 seconds * 1000, body.size());
    };
    res.set_header("Cache-Control", "no-store");
    if (auto st = http::HttpServer::ReadBody(req, kMaxBody, body); !st) {
      // Part of the body may still be unread, and on a kept connection those bytes would be taken
      // for the next request.
      http::HttpServer::CloseAfterResponse();
      bool large = st.error().kind() == ErrorKind::kTooLarge;
      res.status = large ? 413 : 400;
      res.set_content(large ? R"({"error":"request_too_large"})" : R"({"error":"invalid_request"})",
                      "application/json");
      // What was read before the failure is dropped, so the access line reports 0B.
      body.clear();
      done(res.status);
      return;
    }
    // Prometheus text, for a scraper on this machine (or behind the proxy).
    if (route == "/metrics" && req.method == "GET") {
      if (!IsLoopbackHost(req.remote_addr)) {
        res.status = 403;
        res.set_content(R"({"error":"forbidden"})", "application/json");
      } else {
        res.set_content(metrics->Text(), "text/plain; version=0.0.4");
      }
      done(res.status);
      return;
    }
    ApiRequest in{req.method, req.path, body, req.get_header_value("Authorization"), ClientIp(req, trust_proxy),
                  {}, req.get_header_value("Content-Type")};
    for (const auto& [k, v] : req.params) in.query.emplace(k, v);
    ApiReply out = service.Handle(in);
    res.status = out.status;
    if (out.retry_after > 0) res.set_header("Retry-After", std::to_string(out.retry_after));
    if (out.raw) {
      res.set_content(std::move(*out.raw), "application/json");
    } else {
      res.set_content(DumpJson(out.body), "application/json");
    }
    done(res.status);
  };
  s->server_ = std::make_unique<http::HttpServer>(limits, handle);
  auto& srv = *s->server_;
  srv.set_address_family(AF_UNSPEC);
  // Requests the parser refuses (a malformed line, headers past the cap).
  srv.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // The engine calls this for error statuses in general, so replies that already carry a JSON
    // body from the handler are left as they are.
    if (!res.body.empty()) return;
    const char* code = res.status == 413 ? "request_too_large" : res.status == 404 ? "not_found" : "invalid_request";
    res.set_content(fmt::format("{{\"error\":\"{}\"}}", code), "application/json");
  });
  if (tls) {
    if (auto st = srv.EnableTls(config.tls_cert, config.tls_key); !st) return Fail(st.error());
  }
  s->scheme_ = tls ? "https" : "http";
  // TLS is set up before the port is bound, and serving starts last, once nothing more can fail.
  // Bind returns the real port, which differs from listen_port when that is 0.
  auto port = srv.Bind(config.listen_host, config.listen_port);
  if (!port) return Fail(port.error());
  s->port_ = *port;
  s->host_ = config.listen_host;
  srv.StartServing();
  return s;
}

std::string HttpServer::BaseUrl() const {
  std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return fmt::format("{}://{}:{}", scheme_, host, port_);
}

void HttpServer::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return stopped_; });
}

// Holds mu_ throughout the shutdown, so Wait and a second Stop return only when it has ended.
// Repeated calls do nothing, which lets the destructor call it after an explicit Stop. server_ is
// null when Start refused the listen address before creating the engine.
void HttpServer::Stop() {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  // Running requests get a few seconds to finish; slower ones are cut off.
  if (server_) (void)server_->Shutdown(Context::WithTimeout(Context::Background(), std::chrono::seconds(5)));
  stopped_ = true;
  cv_.notify_all();
}

HttpServer::~HttpServer() { Stop(); }

}  // namespace lumaread::cloud
