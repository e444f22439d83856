#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/version.h"

namespace lumaread::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  int status = 0;
  Headers headers;  // names lower-cased, in arrival order (last response of a redirect chain)
  std::string body;  // empty when streamed through on_body
  std::string effective_url;
  int64_t content_length = -1;  // declared length, -1 when unknown

  // Value of the last header with this name (case-insensitive), or "".
  std::string Header(std::string_view name) const;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  bool follow_redirects = true;  // false: a 3xx comes back as the response
  int max_redirects = 10;
  // The headers are sent only to the origin (scheme, host, port) of url: a
  // redirect to another origin goes on without any of them, so keys and
  // tokens in headers never reach a host they were not meant for.
  bool origin_only_headers = false;
  std::chrono::milliseconds timeout{0};  // whole exchange; zero means none
  std::chrono::milliseconds connect_timeout{30000};
  // Fails when fewer than 1 byte arrives for this long; zero means no check.
  std::chrono::milliseconds stall_timeout{0};
  // Fails when fewer than low_speed_bytes per second arrive on average over
  // each low_speed_time; zero time means no check.
  int64_t low_speed_bytes = 0;
  std::chrono::milliseconds low_speed_time{0};
  // A private certificate authority trusted besides the system's: a PEM
  // file (one or more certificates) or a folder of hashed certificates.
  std::string ca_file;
  // Sends "Range: bytes=<range_start>-" when >= 0.
  int64_t range_start = -1;
  // Fails with kTooLarge once the body would exceed this (also when the
  // declared length already does); negative means no limit.
  int64_t max_body_bytes = -1;
  // Called once status and headers are known, before any body byte; return
  // false to stop (the call then fails with "aborted by caller").
  std::function<bool(const Response&)> on_headers;
  // Called with the status and headers of each redirect that is followed
  // (headers a server sends only with the first answer stay readable).
  std::function<void(const Response&)> on_redirect;
  // Streams the body instead of keeping it; return false to stop.
  std::function<bool(std::string_view chunk)> on_body;
};

// A thin libcurl wrapper; safe to share between threads. Every request carries
// the User-Agent given here. Cancelling ctx aborts the transfer at once with
// ctx's error (kCanceled / kDeadlineExceeded).
class Client {
 public:
  explicit Client(std::string user_agent = UserAgent());
  Result<Response> Do(const Context::Ptr& ctx, const Request& request) const;
  Result<Response> Get(const Context::Ptr& ctx, const std::string& url) const {
    Request r;
    r.url = url;
    return Do(ctx, r);
  }

 private:
  Result<Response> followOriginOnly(const Context::Ptr& ctx, const Request& request) const;

  std::string user_agent_;
};

}  // namespace lumaread::http
