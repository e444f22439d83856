/*
 * Runs a small SMTP server on a loopback port, with one thread that accepts and another for each
 * connection. Serve reads commands through Conn, answers them, and files logins and messages into
 * lists that tests read as copies. mu_ guards those lists, the required login and the connection
 * lists, while the two flags are atomic. The destructor ends the accept thread first, then the
 * connections.
 */
#include "tests/support/smtp_stand_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "core/crypto.h"

namespace lumaread::testing {
namespace {

// Standard base64 (SMTP AUTH) via the URL-safe decoder.
std::string B64Decode(std::string s) {
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!s.empty() && s.back() == '=') s.pop_back();
  return crypto::Base64UrlDecode(s).value_or("");
}

// Buffers one socket's input, since a recv may hold part of a line or several; bytes after the
// first CRLF stay in buf_ for the next ReadLine.
class Conn {
 public:
  explicit Conn(int fd) : fd_(fd) {}
  bool ReadLine(std::string& line) {
    line.clear();
    while (true) {
      size_t nl = buf_.find("\r\n");
      if (nl != std::string::npos) {
        line = buf_.substr(0, nl);
        buf_.erase(0, nl + 2);
        return true;
      }
      pollfd p{fd_, POLLIN, 0};
      // Ten seconds of silence count as a lost peer, so a stuck client ends Serve's loop.
      if (::poll(&p, 1, 10000) <= 0) return false;
      char tmp[4096];
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }
  void Send(const std::string& s) {
    std::string out = s + "\r\n";
    (void)::send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
  }

 private:
  int fd_;
  std::string buf_;
};

}  // namespace

SmtpStandIn::SmtpStandIn() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("smtp stand-in: cannot listen");
  }
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  accept_thread_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The 100 ms limit lets the loop see stopping_ even when nobody connects.
      if (::poll(&p, 1, 100) <= 0) continue;
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mu_);
      conn_fds_.push_back(fd);
      conns_.emplace_back([this, fd] { Serve(fd); });
    }
  });
}

SmtpStandIn::~SmtpStandIn() {
  stopping_ = true;
  // Once this thread is gone, no connection can be added behind the loop below.
  accept_thread_.join();
  std::vector<std::thread> conns;
  {
    std::lock_guard lock(mu_);
    for (int fd : conn_fds_) ::shutdown(fd, SHUT_RDWR);
    // The threads are joined without mu_, because Serve takes it and a join under the lock could
    // deadlock. Descriptors are closed after the joins, so no number is reused while a thread
    // still works on it.
    conns.swap(conns_);
  }
  for (auto& t : conns) t.join();
  for (int fd : conn_fds_) ::close(fd);
  ::close(listen_fd_);
}

void SmtpStandIn::RequireLogin(std::string user, std::string password) {
  std::lock_guard lock(mu_);
  user_ = std::move(user);
  password_ = std::move(password);
}

std::vector<SmtpStandIn::Received> SmtpStandIn::Messages() const {
  std::lock_guard lock(mu_);
  return messages_;
}

std::vector<std::string> SmtpStandIn::Logins() const {
  std::lock_guard lock(mu_);
  return logins_;
}

void SmtpStandIn::Serve(int fd) {
  Conn c(fd);
  c.Send("220 stand-in ESMTP");
  std::string line;
  Received cur;
  auto login = [&](const std::string& user, const std::string& pass) {
    std::lock_guard lock(mu_);
    if (!user_.empty() && (user != user_ || pass != password_)) return false;
    logins_.push_back(user + ":" + pass);
    return true;
  };
  while (c.ReadLine(line)) {
    // Ten characters cover the longest verbs compared below, such as "MAIL FROM:"; line itself
    // keeps its case for the arguments.
    std::string upper = line.substr(0, 10);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (upper.rfind("EHLO", 0) == 0) {
      c.Send("250-stand-in");
      c.Send("250-AUTH PLAIN LOGIN");
      c.Send("250 8BITMIME");
    } else if (upper.rfind("HELO", 0) == 0) {
      c.Send("250 stand-in");
    } else if (upper.rfind("AUTH PLAIN", 0) == 0) {
      std::string arg = line.size() > 11 ? line.substr(11) : "";
      if (arg.empty()) {
        c.Send("334 ");
        if (!c.ReadLine(arg)) break;
      }
      std::string plain = B64Decode(arg);  // authzid \0 user \0 password
      // For "\0bob\0pw" a is 0 and b is 4, giving user "bob" and password "pw"; with no separator
      // at all both searches fail and the login is refused.
      size_t a = plain.find('\0'), b = plain.find('\0', a + 1);
      bool ok = a != std::string::npos && b != std::string::npos &&
                login(plain.substr(a + 1, b - a - 1), plain.substr(b + 1));
      c.Send(ok ? "235 ok" : "535 authentication failed");
    } else if (upper.rfind("AUTH LOGIN", 0) == 0) {
      std::string u, p;
      c.Send("334 VXNlcm5hbWU6");
      if (!c.ReadLine(u)) break;
      c.Send("334 UGFzc3dvcmQ6");
      if (!c.ReadLine(p)) break;
      c.Send(login(B64Decode(u), B64Decode(p)) ? "235 ok" : "535 authentication failed");
    } else if (upper.rfind("MAIL FROM:", 0) == 0) {
      cur = {};
      cur.from = line.substr(10);
      c.Send("250 ok");
    } else if (upper.rfind("RCPT TO:", 0) == 0) {
      if (reject_rcpt_) {
        c.Send("550 no such mailbox");
      } else {
        cur.to = line.substr(8);
        c.Send("250 ok");
      }
    } else if (upper.rfind("DATA", 0) == 0) {
      c.Send("354 go ahead");
      // A lone dot ends the message; a doubled leading dot loses one, so "..x" is stored as ".x".
      std::string data;
      while (c.ReadLine(line) && line != ".") data += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\r\n";
      cur.data = data;
      {
        // Stored before the reply, so a client that has read "250 queued" finds its message in
        // Messages().
        std::lock_guard lock(mu_);
        messages_.push_back(cur);
      }
      c.Send("250 queued");
    } else if (upper.rfind("QUIT", 0) == 0) {
      c.Send("221 bye");
      break;
    } else if (upper.rfind("RSET", 0) == 0 || upper.rfind("NOOP", 0) == 0) {
      c.Send("250 ok");
    } else {
      c.Send("502 not implemented");
    }
  }
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace lumaread::testing
