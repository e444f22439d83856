#include "bridge/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace lumaread::bridge {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kListenBacklog = 4096;

// Waits for events on fd for at most timeout (negative: no limit). True when
// the events (or an error/hang-up, which the next call then reports) arrived.
bool WaitFd(int fd, short events, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    int ms = -1;
    if (timeout.count() >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      ms = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, ms);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Starts a thread for every accepted connection. When the system has no
// thread to spare, the connection is closed at once instead.
thread_local bool t_reject_connection = false;

class ThreadPerConnectionQueue : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    auto task = std::make_shared<std::function<void()>>(std::move(fn));
    std::lock_guard lock(mu_);
    reapLocked();
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      workers_.push_back({std::thread([task, done] {
                            (*task)();
                            done->store(true);
                          }),
                          done});
    } catch (const std::system_error&) {
      t_reject_connection = true;
      (*task)();
      t_reject_connection = false;
    }
  }

  void shutdown() override {
    std::list<Worker> workers;
    {
      std::lock_guard lock(mu_);
      workers.swap(workers_);
    }
    for (auto& w : workers) w.thread.join();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reapLocked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::mutex mu_;
  std::list<Worker> workers_;
};

// Address space that stands for file bytes in the response writer: the
// library writes a body only through Stream::write(pointer, size), so a
// range of this reservation names the part of a file to send, and the
// stream hands it to sendfile. Nothing is mapped there, so a read through
// it would fault instead of leaking memory.
constexpr size_t kFileWindow = 64u << 20;

const char* FileWindow() {
  static const char* window = [] {
    void* p = ::mmap(nullptr, kFileWindow, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<const char*>(p);
  }();
  return window;
}

std::string LowerErrno(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

void AddrToString(const sockaddr_storage& ss, std::string& ip, int& port) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    port = ntohs(a->sin6_port);
  }
  ip = buf;
}

}  // namespace

// One accepted connection, owned by its thread.
struct HttpServer::Conn {
  int fd = -1;
  bool idle = true;  // waiting for a request; guarded by the server's mu_
  bool close_after = false;
  bool body_pending = false;
  Context::Ptr ctx;
  ConnStream* stream = nullptr;
};

namespace {
thread_local HttpServer* t_server = nullptr;
thread_local void* t_conn_ptr = nullptr;  // the HttpServer::Conn of this thread
}

// The socket as httplib sees it, with a read-ahead buffer (the request parser
// reads one byte at a time), a deadline and a byte budget for the request
// line and headers, and an inactivity limit for bodies and writes.
class HttpServer::ConnStream : public httplib::Stream {
 public:
  ConnStream(int fd, const HttpLimits& limits) : fd_(fd), limits_(limits) {}

  void BeginRequest(Clock::time_point deadline) {
    header_phase_ = true;
    header_bytes_ = 0;
    deadline_ = deadline;
  }
  void EndHeaders() { header_phase_ = false; }
  bool HasBuffered() const { return pos_ < len_; }
  // Waits for the first byte of the next request within the header deadline.
  bool WaitRequest() const { return HasBuffered() || WaitFd(fd_, POLLIN, readWait()); }

  bool is_readable() const override { return HasBuffered() || WaitFd(fd_, POLLIN, readWait()); }
  bool is_writable() const override { return WaitWritable(); }

  ssize_t read(char* ptr, size_t size) override {
    if (size == 0) return 0;
    if (header_phase_ && header_bytes_ >= limits_.max_header_bytes) return -1;
    if (!HasBuffered()) {
      if (!WaitFd(fd_, POLLIN, readWait())) return -1;
      ssize_t n;
      do {
        n = ::recv(fd_, buf_, sizeof buf_, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n < 0 ? -1 : 0;
      pos_ = 0;
      len_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, len_ - pos_);
    if (header_phase_) {
      n = std::min(n, limits_.max_header_bytes - header_bytes_);
      header_bytes_ += n;
    }
    std::memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!WaitWritable()) return -1;
    ssize_t n;
    if (file_fd_ >= 0) {
      auto at = reinterpret_cast<uintptr_t>(ptr);
      auto base = reinterpret_cast<uintptr_t>(file_window_);
      if (at >= base && at < base + file_len_) {
        off_t off = static_cast<off_t>(file_offset_ + static_cast<int64_t>(at - base));
        size = std::min(size, static_cast<size_t>(base + file_len_ - at));
        do {
          n = ::sendfile(fd_, file_fd_, &off, size);
        } while (n < 0 && errno == EINTR);
        return n <= 0 ? -1 : n;  // 0: the file shrank under us
      }
    }
    do {
      n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) AddrToString(ss, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) AddrToString(ss, ip, port);
  }
  socket_t socket() const override { return fd_; }

  // While armed, writes from window[0, length) send the file's bytes from
  // offset on instead.
  void ArmFile(const char* window, int file_fd, int64_t offset, size_t length) {
    file_window_ = window;
    file_fd_ = file_fd;
    file_offset_ = offset;
    file_len_ = length;
  }
  void DisarmFile() { file_fd_ = -1; }

  // Reads exactly n bytes (body phase).
  bool ReadExact(char* out, size_t n) {
    while (n > 0) {
      ssize_t r = read(out, n);
      if (r <= 0) return false;
      out += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  // Reads one line up to "\n" (without it and a preceding "\r").
  bool ReadLine(std::string& line, size_t max) {
    line.clear();
    char c;
    while (true) {
      if (read(&c, 1) != 1) return false;
      if (c == '\n') break;
      if (line.size() >= max) return false;
      line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }

 private:
  // Waits until the socket takes more bytes; false once the client is gone
  // (reset, hang-up, or its side closed) or the server cut the connection.
  bool WaitWritable() const {
    while (true) {
      pollfd p{fd_, static_cast<short>(POLLOUT | POLLRDHUP), 0};
      int r = ::poll(&p, 1, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return false;
      if ((p.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) != 0) return false;
      if ((p.revents & POLLOUT) != 0) return true;
    }
  }

  std::chrono::milliseconds readWait() const {
    if (!header_phase_) return limits_.io_timeout;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
  }

  int fd_;
  const HttpLimits& limits_;
  char buf_[16 * 1024];
  size_t pos_ = 0;
  size_t len_ = 0;
  bool header_phase_ = false;
  size_t header_bytes_ = 0;
  Clock::time_point deadline_{};
  const char* file_window_ = nullptr;
  int file_fd_ = -1;
  int64_t file_offset_ = 0;
  size_t file_len_ = 0;
};

HttpServer::HttpServer(HttpLimits limits, RequestHandler handler)
    : limits_(limits), handler_(std::move(handler)), root_(Context::WithCancel(Context::Background())) {
  new_task_queue = [] { return new ThreadPerConnectionQueue(); };
  set_address_family(AF_INET);
  // Only SO_REUSEADDR: with SO_REUSEPORT another program of the same user
  // could bind the port too and receive part of our connections.
  set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  auto secs = [](std::chrono::milliseconds d) {
    return static_cast<time_t>(std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(d).count()));
  };
  set_read_timeout(secs(limits_.io_timeout));
  set_write_timeout(secs(limits_.io_timeout));
  set_keep_alive_timeout(secs(limits_.header_timeout));
  set_keep_alive_max_count(100);
  set_tcp_nodelay(true);
  set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    handler_(req, res);
    auto* c = static_cast<Conn*>(t_conn_ptr);
    if (c != nullptr && (c->close_after || c->body_pending) && !res.has_header("Connection")) {
      res.set_header("Connection", "close");
    }
    return HandlerResponse::Handled;
  });
}

HttpServer::~HttpServer() {
  if (serve_thread_.joinable()) {
    (void)Shutdown(Context::WithTimeout(Context::Background(), std::chrono::seconds(3)));
  }
  socket_t s = svr_sock_.exchange(INVALID_SOCKET);
  if (s != INVALID_SOCKET) ::close(s);
}

Result<int> HttpServer::Bind(const std::string& host, int port) {
  errno = 0;
  int bound = port;
  bool ok;
  if (port == 0) {
    bound = bind_to_any_port(host);
    ok = bound > 0;
  } else {
    ok = bind_to_port(host, port);
  }
  if (!ok) {
    int err = errno;
    std::string cause = err != 0 ? "bind: " + LowerErrno(err) : "bind failed";
    return Fail(Error::Wrap(fmt::format("listen {}:{}", host, port), Error(cause)));
  }
  // The library listens with a backlog of 5: a burst of connections while
  // others are held open overflows it, and each dropped handshake costs the
  // client a one-second retry. Listening again only resizes the queue; the
  // kernel clamps the size to net.core.somaxconn.
  if (::listen(svr_sock_, kListenBacklog) != 0) {
    int err = errno;
    return Fail(Error::Wrap(fmt::format("listen {}:{}", host, port), Error("listen: " + LowerErrno(err))));
  }
  return bound;
}

void HttpServer::StartServing() {
  {
    std::lock_guard lock(mu_);
    serving_ = true;
  }
  serve_thread_ = std::thread([this] {
    listen_after_bind();  // its final result is of no use: Shutdown ends it
    std::lock_guard lock(mu_);
    serve_done_ = true;
    cv_.notify_all();
  });
}

Status HttpServer::Shutdown(const Context::Ptr& ctx) {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (!serving_) return Ok();
    // Idle keep-alive connections go at once.
    for (Conn* c : conns_) {
      if (c->idle) ::shutdown(c->fd, SHUT_RDWR);
    }
  }
  // The accept loop may not have begun yet; stop() only works once it runs.
  while (!is_running()) {
    {
      std::lock_guard lock(mu_);
      if (serve_done_) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop();

  Status result = Ok();
  {
    auto wake = ctx->OnCancel([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return serve_done_ || ctx->Done(); });
    if (!serve_done_) {
      result = Fail(ctx->Err());
      for (Conn* c : conns_) ::shutdown(c->fd, SHUT_RDWR);
    }
  }
  if (!result) root_->Cancel();
  if (serve_thread_.joinable()) serve_thread_.join();
  return result;
}

size_t HttpServer::ConnectionCount() const {
  std::lock_guard lock(mu_);
  return conns_.size();
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  if (t_reject_connection) {
    ::close(sock);
    return false;
  }
  Conn conn;
  conn.fd = sock;
  conn.ctx = Context::WithCancel(root_);
  {
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(sock);
      return false;
    }
    conns_.insert(&conn);
  }
  ConnStream strm(sock, limits_);
  conn.stream = &strm;
  t_conn_ptr = &conn;
  t_server = this;

  bool lingering = false;
  while (true) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) break;
      conn.idle = true;
    }
    strm.BeginRequest(Clock::now() + limits_.header_timeout);
    if (!strm.WaitRequest()) break;
    {
      std::lock_guard lock(mu_);
      conn.idle = false;
      if (stopping_) break;
    }
    conn.close_after = false;
    conn.body_pending = false;
    bool connection_closed = false;
    bool ok = process_request(strm, false, connection_closed, [&](httplib::Request& req) {
      strm.EndHeaders();
      // Ranges and conditional requests are handled by the routes themselves,
      // and responses are never compressed (event streams must flush at once).
      req.ranges.clear();
      req.headers.erase("Accept-Encoding");
      conn.body_pending = req.has_header("Transfer-Encoding") ||
                          (req.has_header("Content-Length") &&
                           req.get_header_value("Content-Length") != "0");
    });
    if (!ok || connection_closed || conn.close_after || conn.body_pending) {
      lingering = ok && (conn.close_after || conn.body_pending);
      break;
    }
  }

  t_conn_ptr = nullptr;
  t_server = nullptr;
  {
    std::lock_guard lock(mu_);
    conns_.erase(&conn);
  }
  if (lingering) {
    // Let the client read the reply before its unread body would turn the
    // close into a reset: stop sending, then drain briefly.
    ::shutdown(sock, SHUT_WR);
    char sink[16 * 1024];
    size_t drained = 0;
    while (drained < 4 * 1024 * 1024 && WaitFd(sock, POLLIN, std::chrono::milliseconds(500))) {
      ssize_t n = ::recv(sock, sink, sizeof sink, 0);
      if (n <= 0) break;
      drained += static_cast<size_t>(n);
    }
  }
  ::close(sock);
  return true;
}

Context::Ptr HttpServer::RequestContext() {
  auto* c = static_cast<Conn*>(t_conn_ptr);
  return c != nullptr ? c->ctx : Context::Background();
}

void HttpServer::CloseAfterResponse() {
  if (auto* c = static_cast<Conn*>(t_conn_ptr)) c->close_after = true;
}

bool HttpServer::PeerGone() {
  auto* c = static_cast<Conn*>(t_conn_ptr);
  if (c == nullptr) return false;
  pollfd p{c->fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool HttpServer::SendFileRange(httplib::DataSink& sink, int file_fd, int64_t offset, size_t length) {
  auto* c = static_cast<Conn*>(t_conn_ptr);
  const char* window = FileWindow();
  if (c == nullptr || c->stream == nullptr || window == nullptr) {
    thread_local std::vector<char> buf(256 * 1024);
    ssize_t n = ::pread(file_fd, buf.data(), std::min(length, buf.size()), static_cast<off_t>(offset));
    return n > 0 && sink.write(buf.data(), static_cast<size_t>(n));
  }
  length = std::min(length, kFileWindow);
  c->stream->ArmFile(window, file_fd, offset, length);
  bool ok = sink.write(window, length);
  c->stream->DisarmFile();
  return ok;
}

Status HttpServer::ReadBody(const httplib::Request& req, size_t max_bytes, std::string& out) {
  out.clear();
  auto* c = static_cast<Conn*>(t_conn_ptr);
  if (c == nullptr || !c->body_pending) return Ok();
  ConnStream& strm = *c->stream;
  std::string te = req.get_header_value("Transfer-Encoding");
  std::transform(te.begin(), te.end(), te.begin(), [](unsigned char ch) { return std::tolower(ch); });
  if (!te.empty()) {
    if (te.find("chunked") == std::string::npos) return Fail("unsupported transfer encoding");
    std::string line;
    while (true) {
      if (!strm.ReadLine(line, 1024)) return Fail("read chunk size");
      size_t semi = line.find(';');
      std::string hex = line.substr(0, semi);
      while (!hex.empty() && (hex.back() == ' ' || hex.back() == '\t')) hex.pop_back();
      if (hex.empty() || hex.size() > 15 ||
          !std::all_of(hex.begin(), hex.end(), [](unsigned char ch) { return std::isxdigit(ch); })) {
        return Fail("invalid chunk size");
      }
      size_t size = std::stoull(hex, nullptr, 16);
      if (size == 0) break;
      if (size > max_bytes - out.size()) return Fail("request body too large", ErrorKind::kTooLarge);
      size_t at = out.size();
      out.resize(at + size);
      if (!strm.ReadExact(out.data() + at, size)) return Fail("read chunk");
      if (!strm.ReadLine(line, 2) || !line.empty()) return Fail("invalid chunk end");
    }
    // Trailer lines up to the empty line.
    for (int i = 0; i < 64; ++i) {
      if (!strm.ReadLine(line, 8192)) return Fail("read trailer");
      if (line.empty()) {
        c->body_pending = false;
        return Ok();
      }
    }
    return Fail("too many trailer lines");
  }
  std::string cl = req.get_header_value("Content-Length");
  if (cl.empty() || cl.size() > 18 ||
      !std::all_of(cl.begin(), cl.end(), [](unsigned char ch) { return std::isdigit(ch); })) {
    return Fail("invalid content length");
  }
  size_t length = std::stoull(cl);
  if (length > max_bytes) return Fail("request body too large", ErrorKind::kTooLarge);
  out.resize(length);
  if (!strm.ReadExact(out.data(), length)) return Fail("read request body");
  c->body_pending = false;
  return Ok();
}

}  // namespace lumaread::bridge
