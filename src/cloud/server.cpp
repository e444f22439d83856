#include "cloud/server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/log.h"

namespace lumaread::cloud {
namespace {

// The largest request is a vocabulary push; the service holds other routes
// to less.
constexpr size_t kMaxBody = 245760;
constexpr int kListenBacklog = 4096;  // clamped by the kernel's somaxconn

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
  if (tls) {
    auto ssl = std::make_unique<httplib::SSLServer>(config.tls_cert.c_str(), config.tls_key.c_str());
    if (!ssl->is_valid()) {
      return Failf("tls: cannot load certificate {} and key {}", config.tls_cert.string(), config.tls_key.string());
    }
    s->server_ = std::move(ssl);
    s->scheme_ = "https";
  } else {
    s->server_ = std::make_unique<httplib::Server>();
    s->scheme_ = "http";
  }
  auto& srv = *s->server_;
  int threads = config.threads;
  srv.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  srv.set_read_timeout(10, 0);
  srv.set_write_timeout(10, 0);
  // Short: an idle connection holds one of the request threads.
  srv.set_keep_alive_timeout(2);
  srv.set_payload_max_length(kMaxBody);
  bool trust_proxy = config.trust_proxy;
  auto metrics = std::make_shared<Metrics>();
  auto handle = [&service, trust_proxy, metrics](const httplib::Request& req, httplib::Response& res) {
    const auto started = std::chrono::steady_clock::now();
    const std::string route = Metrics::Route(req.path);
    // One line per request: no query (it can carry a word or a language),
    // no header values.
    auto done = [&](int status) {
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      metrics->Add(route, status, seconds);
      log::Infof("access {} {} {} {} {:.1f}ms {}B", ClientIp(req, trust_proxy), req.method, route, status,
                 seconds * 1000, req.body.size());
    };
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
    ApiRequest in{req.method, req.path, req.body, req.get_header_value("Authorization"), ClientIp(req, trust_proxy),
                  {}, req.get_header_value("Content-Type")};
    for (const auto& [k, v] : req.params) in.query.emplace(k, v);
    ApiReply out = service.Handle(in);
    res.status = out.status;
    if (out.retry_after > 0) res.set_header("Retry-After", std::to_string(out.retry_after));
    res.set_header("Cache-Control", "no-store");
    if (out.raw) {
      res.set_content(std::move(*out.raw), "application/json");
    } else {
      res.set_content(DumpJson(out.body), "application/json");
    }
    done(res.status);
  };
  for (const char* pattern : {".*"}) {
    srv.Get(pattern, handle);
    srv.Post(pattern, handle);
    srv.Put(pattern, handle);
    srv.Delete(pattern, handle);
    srv.Patch(pattern, handle);
  }
  srv.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    const char* code = res.status == 413 ? "request_too_large" : res.status == 404 ? "not_found" : "invalid_request";
    res.set_content(fmt::format("{{\"error\":\"{}\"}}", code), "application/json");
  });
  // The library listens with a backlog of 5, which drops connections of a
  // burst (many devices at once) into one-second SYN retries; listen() again
  // on the bound socket raises it.
  auto listen_fd = std::make_shared<int>(-1);
  srv.set_socket_options([listen_fd](socket_t sock) {
    httplib::default_socket_options(sock);
    *listen_fd = sock;
  });
  int port = config.listen_port == 0 ? srv.bind_to_any_port(config.listen_host)
                                     : (srv.bind_to_port(config.listen_host, config.listen_port) ? config.listen_port : -1);
  if (port <= 0) return Failf("listen {}:{}: cannot bind", config.listen_host, config.listen_port);
  if (*listen_fd >= 0) ::listen(*listen_fd, kListenBacklog);
  s->port_ = port;
  s->host_ = config.listen_host;
  s->thread_ = std::thread([srv_ptr = s->server_.get()] { srv_ptr->listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return s;
}

std::string HttpServer::BaseUrl() const {
  std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return fmt::format("{}://{}:{}", scheme_, host, port_);
}

void HttpServer::Wait() {
  if (thread_.joinable()) thread_.join();
}

void HttpServer::Stop() {
  if (server_) server_->stop();
  Wait();
}

HttpServer::~HttpServer() { Stop(); }

}  // namespace lumaread::cloud
