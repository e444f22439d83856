// The account service against clients that hold connections: header bytes
// trickled forever (plain and TLS), and more connections from one address
// than it allows.

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cloud/config.h"
#include "cloud/server.h"
#include "cloud/service.h"
#include "core/process.h"
#include "tests/support/temp_dir.h"

namespace lumaread::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True once the server has closed (or reset) the connection.
bool ClosedByServer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char buf[4096];
  ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  return n <= 0;
}

struct Running {
  TempDir dir;
  std::unique_ptr<cloud::Service> service;
  std::unique_ptr<cloud::HttpServer> server;
};

void MakeCertificate(const TempDir& dir) {
  proc::Options o;
  o.argv = {"openssl", "req",  "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
            "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()};
  o.combine_output = true;
  auto made = proc::Run(Context::Background(), o);
  ASSERT_TRUE(made.has_value() && made->Success()) << (made ? made->out : made.error().message());
}

void StartService(Running& r, bool tls, int per_ip, std::chrono::seconds header_timeout) {
  cloud::Config c;
  c.data_dir = r.dir / "data";
  c.listen_port = 0;
  c.connections_per_ip = per_ip;
  c.header_timeout = header_timeout;
  if (tls) {
    MakeCertificate(r.dir);
    c.tls_cert = r.dir / "cert.pem";
    c.tls_key = r.dir / "key.pem";
  }
  auto service = cloud::Service::Create(c);
  ASSERT_TRUE(service.has_value()) << service.error().message();
  r.service = std::move(*service);
  auto server = cloud::HttpServer::Start(*r.service, c);
  ASSERT_TRUE(server.has_value()) << server.error().message();
  r.server = std::move(*server);
}

int HealthStatus(Running& r, bool tls) {
  httplib::Result res = [&] {
    if (tls) {
      httplib::SSLClient client("127.0.0.1", r.server->port());
      client.set_ca_cert_path((r.dir / "cert.pem").string());
      client.enable_server_certificate_verification(true);
      client.set_connection_timeout(5);
      client.set_read_timeout(5);
      return client.Get("/healthz");
    }
    httplib::Client client("127.0.0.1", r.server->port());
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    return client.Get("/healthz");
  }();
  return res ? res->status : -1;
}

// 80 clients send a request line and then one header byte every 100 ms
// (over TLS: a handshake record, byte by byte). None of them ever finishes,
// and no single wait is long, so only a total deadline ends them; meanwhile
// a normal request is answered.
TEST(CloudConnections, TricklingClientsAreCutAtTheHeaderDeadlineWhileOthersAreServed) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    Running r;
    const auto deadline = 2s;
    StartService(r, tls, 200, deadline);
    if (HasFatalFailure()) return;

    constexpr int kClients = 80;
    std::vector<int> fds;
    const auto began = Clock::now();
    for (int i = 0; i < kClients; ++i) {
      int fd = Connect(r.server->port());
      ASSERT_GE(fd, 0);
      std::string start = tls ? std::string("\x16\x03\x01\x02\x00", 5) : "GET /healthz HTTP/1.1\r\nHost: a\r\nX-Slow: ";
      ASSERT_EQ(::send(fd, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
      fds.push_back(fd);
    }

    // Answered while all of them are still held open.
    EXPECT_EQ(HealthStatus(r, tls), 200);
    const auto answered = Clock::now();
    EXPECT_LT(answered - began, deadline) << "the normal request was answered only after the tricklers were cut";
    for (int fd : fds) EXPECT_FALSE(ClosedByServer(fd)) << "a trickler was cut before its deadline";

    // Keep trickling; every connection must be cut near the deadline, not
    // kept for as long as bytes keep coming.
    std::vector<Clock::duration> cut(fds.size(), Clock::duration::zero());
    size_t open = fds.size();
    while (open > 0 && Clock::now() - began < deadline * 4) {
      for (size_t i = 0; i < fds.size(); ++i) {
        if (cut[i] != Clock::duration::zero()) continue;
        char byte = tls ? '\0' : 'x';
        if (ClosedByServer(fds[i]) || ::send(fds[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
          cut[i] = Clock::now() - began;
          --open;
        }
      }
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(open, 0u) << "connections still open at four times the header deadline";
    for (auto d : cut) {
      if (d == Clock::duration::zero()) continue;
      EXPECT_GE(d, deadline - 200ms);
      EXPECT_LT(d, deadline + 1s) << "cut only after more trickling";
    }
    for (int fd : fds) ::close(fd);
    EXPECT_EQ(HealthStatus(r, tls), 200);
  }
}

TEST(CloudConnections, MoreConnectionsFromOneAddressThanAllowedAreRefusedUntilOnesClose) {
  Running r;
  StartService(r, false, 4, 10s);
  if (HasFatalFailure()) return;
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) {
    int fd = Connect(r.server->port());
    ASSERT_GE(fd, 0);
    const std::string part = "GET /healthz HTTP/1.1\r\n";
    ASSERT_GT(::send(fd, part.data(), part.size(), MSG_NOSIGNAL), 0);
    held.push_back(fd);
  }
  // Let the server count all four in.
  std::this_thread::sleep_for(200ms);

  int extra = Connect(r.server->port());
  ASSERT_GE(extra, 0);
  std::string reply;
  char buf[1024];
  pollfd p{extra, POLLIN, 0};
  while (::poll(&p, 1, 3000) > 0) {
    ssize_t n = ::recv(extra, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(extra);
  EXPECT_EQ(reply.rfind("HTTP/1.1 429", 0), 0u) << reply;
  EXPECT_NE(reply.find("too_many_connections"), std::string::npos) << reply;
  // A client that is sending its request meanwhile may see the close first.
  EXPECT_NE(HealthStatus(r, false), 200) << "a fifth connection is refused however it asks";

  for (int fd : held) ::close(fd);
  auto until = Clock::now() + 3s;
  int status = -1;
  while (Clock::now() < until && (status = HealthStatus(r, false)) != 200) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(status, 200) << "closed connections no longer count";
}

TEST(CloudConnections, ConnectionCapDefaultsAndFlags) {
  auto c = cloud::ParseConfig({"--data", "/x", "--connections-per-ip", "0", "--header-timeout", "3"});
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->connections_per_ip, 0);
  EXPECT_EQ(c->header_timeout, 3s);
  EXPECT_FALSE(cloud::ParseConfig({"--data", "/x", "--header-timeout", "0"}).has_value());
  EXPECT_FALSE(cloud::ParseConfig({"--data", "/x", "--connections-per-ip", "-2"}).has_value());
}

}  // namespace
}  // namespace lumaread::testing
