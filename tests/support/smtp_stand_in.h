#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumaread::testing {

// A loopback SMTP server for tests: EHLO, AUTH PLAIN / LOGIN, MAIL, RCPT,
// DATA, QUIT, in plain text (no STARTTLS). Keeps every accepted message and
// the credentials it was given; can refuse recipients or logins.
class SmtpStandIn {
 public:
  struct Received {
    std::string from, to;  // envelope addresses as given
    std::string data;      // the message, dot-unstuffed, CRLF line ends
  };

  SmtpStandIn();
  ~SmtpStandIn();
  SmtpStandIn(const SmtpStandIn&) = delete;
  SmtpStandIn& operator=(const SmtpStandIn&) = delete;

  int port() const { return port_; }
  std::string Url() const { return "smtp://127.0.0.1:" + std::to_string(port_); }

  // Logins other than this pair are refused (empty user: any login passes).
  void RequireLogin(std::string user, std::string password);
  // Answers 550 to every RCPT TO.
  void RejectRecipients(bool reject) { reject_rcpt_ = reject; }

  std::vector<Received> Messages() const;
  // "user:password" of each successful login.
  std::vector<std::string> Logins() const;

 private:
  void Serve(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> reject_rcpt_{false};
  std::thread accept_thread_;
  mutable std::mutex mu_;
  std::vector<std::thread> conns_;
  std::vector<int> conn_fds_;
  std::string user_, password_;
  std::vector<Received> messages_;
  std::vector<std::string> logins_;
};

}  // namespace lumaread::testing
