/*
 * Performs blocking HTTP requests with libcurl, one easy and one multi handle per call. Do sets up
 * the handles, then drives the transfer in a loop on the calling thread; libcurl calls back into a
 * Transfer on Do's stack, which collects headers and body and enforces the size limit. Between
 * rounds the loop checks cancellation, silence and low speed, and a Waker lets another thread cut
 * its sleep short. Requests that ask for origin-only headers go through followOriginOnly, which
 * calls Do once per hop. Once the loop ends, the outcome is chosen in a fixed order: cancellation,
 * callback failure, stall, low speed, then libcurl's own result.
 */
#include "core/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace lumaread::http {
namespace {

// Debian's folder of hashed system authorities.
constexpr const char* kSystemCertDir = "/etc/ssl/certs";

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void GlobalInit() {
  static std::once_flag once;
  // libcurl's global set-up has to happen before handles are used, and call_once keeps clients
  // constructed on several threads from running it twice.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Line ends are stripped only at the back, where libcurl's header lines carry their CR LF. The
// result views the same memory as the argument.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Whole seconds print as "2s", shorter times as "250ms", and the rest as decimals without trailing
// zeros: 1500 gives "1.500", then "1.5s". The trimming stops before the point because whole
// seconds were handled earlier.
std::string FormatDuration(milliseconds d) {
  auto ms = d.count();
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  if (ms < 1000) return fmt::format("{}ms", ms);
  std::string s = fmt::format("{:.3f}", static_cast<double>(ms) / 1000.0);
  while (s.back() == '0') s.pop_back();
  return s + "s";
}

// The URL as shown in errors: query strings and user info often carry
// tokens, and error texts end up in logs.
std::string Redact(std::string_view url) {
  // Everything from the first '?' or '#' is cut; a query leaves the mark "?…", a fragment leaves
  // nothing.
  size_t cut = url.find_first_of("?#");
  std::string shown(url.substr(0, cut));
  if (cut != std::string_view::npos && url[cut] == '?') shown += "?…";
  size_t scheme = shown.find("://");
  if (scheme != std::string::npos) {
    size_t host_start = scheme + 3;
    size_t host_end = shown.find('/', host_start);
    size_t at = shown.rfind('@', host_end == std::string::npos ? shown.size() : host_end);
    if (at != std::string::npos && at >= host_start) shown.erase(host_start, at + 1 - host_start);
  }
  return shown;
}

// The redirect statuses; 304 is absent because it answers a conditional request and leads nowhere.
// Callers also require a Location header.
bool FollowedStatus(int status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// State of one transfer, shared by the libcurl callbacks.
struct Transfer {
  // Borrowed from the caller of Do, so the request must stay alive and unchanged during the
  // transfer.
  const Request* request = nullptr;
  Context::Ptr ctx;
  std::string what;  // "GET http://host/path" for error texts

  Response response;
  // Collected for each response in turn, with names in lower case. They move to response.headers
  // only when the response turns out to be the final one.
  Headers pending_headers;  // of the response being received
  int pending_status = 0;
  // Once set, body bytes are kept and further header lines are ignored.
  bool final_headers = false;
  // Body bytes of the final response, the number the size limit applies to.
  int64_t received = 0;
  int64_t seen = 0;  // every byte of headers and bodies, for the speed check
  // Reported in place of libcurl's code, which would say no more than that a callback stopped the
  // transfer.
  std::optional<Error> failure;  // set by a callback that stopped the transfer
  // Moved forward by received headers, received body and upload progress; the stall check in Do
  // measures from here.
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_up = 0;

  Error Fail(std::string reason, ErrorKind kind = ErrorKind::kOther) const {
    return Error(fmt::format("{}: {}", what, reason), kind);
  }
  Error TooLarge() const {
    return Fail(fmt::format("response body exceeds {} bytes", request->max_body_bytes),
                ErrorKind::kTooLarge);
  }

  // Called at the end of each response's headers; keeps only the final
  // response's (force: the last one seen, whatever it was). Returns false to
  // stop the transfer.
  bool HeadersDone(bool force) {
    bool followed = request->follow_redirects && FollowedStatus(pending_status) &&
                    std::any_of(pending_headers.begin(), pending_headers.end(), [](const auto& h) {
                      return h.first == "location" && !h.second.empty();
                    });
    // Interim answers such as 103 are followed by another response, so they are passed over like a
    // redirect.
    bool informational = pending_status >= 100 && pending_status < 200;
    if (!force && followed && request->on_redirect) {
      Response hop;
      hop.status = pending_status;
      hop.headers = pending_headers;
      request->on_redirect(hop);
    }
    // The pending headers may stay as they are: the next status line clears them.
    if (!force && (followed || informational)) return true;

    final_headers = true;
    response.status = pending_status;
    response.headers = std::move(pending_headers);
    pending_headers.clear();
    const char* url = nullptr;
    // Fetched now, not just at the end, because on_headers below may want to know which URL
    // answered.
    if (curl_easy_getinfo(this->easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) {
      response.effective_url = url;
    }
    std::string length = response.Header("content-length");
    // At most 18 digits are accepted, which always fits in 64 bits; a longer or non-numeric length
    // is ignored.
    if (!length.empty() && std::all_of(length.begin(), length.end(), ::isdigit) &&
        length.size() < 19) {
      response.content_length = std::strtoll(length.c_str(), nullptr, 10);
    }
    // Refuses an announced oversize body before any of it is accepted. OnBody still counts, since
    // a length can be absent. A negative limit means none.
    if (request->max_body_bytes >= 0 && response.content_length > request->max_body_bytes) {
      failure = TooLarge();
      return false;
    }
    if (request->on_headers && !request->on_headers(response)) {
      failure = Fail("aborted by caller");
      return false;
    }
    return true;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    t->last_activity = Clock::now();
    t->seen += static_cast<int64_t>(n);
    if (t->final_headers) return n;  // trailers
    // A status line starts a new response, so whatever was gathered from an interim answer or a
    // redirect is dropped here.
    if (line.starts_with("HTTP/")) {
      t->pending_headers.clear();
      t->pending_status = 0;
      size_t sp = line.find(' ');
      if (sp != std::string_view::npos) {
        // Takes the three characters behind the first space, so "HTTP/1.1 404 Not Found" gives
        // 404. Newer protocols pass through the same code as "HTTP/2 200".
        t->pending_status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
      }
      return n;
    }
    std::string_view trimmed = Trim(line);
    // The blank line ends the headers. Returning a count other than n makes libcurl abort the
    // transfer, which is how a refusal in HeadersDone takes effect.
    if (trimmed.empty()) return t->HeadersDone(false) ? n : 0;
    // Tested on the untrimmed line, because the leading blank is what marks a continuation of the
    // previous header's value.
    if ((line.front() == ' ' || line.front() == '\t') && !t->pending_headers.empty()) {
      t->pending_headers.back().second += " " + std::string(trimmed);  // folded line
      return n;
    }
    size_t colon = trimmed.find(':');
    // A line without a colon is skipped without failing the transfer.
    if (colon == std::string_view::npos) return n;
    t->pending_headers.emplace_back(Lower(Trim(trimmed.substr(0, colon))),
                                    std::string(Trim(trimmed.substr(colon + 1))));
    return n;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    t->last_activity = Clock::now();
    t->seen += static_cast<int64_t>(n);
    // Claiming the bytes as handled keeps libcurl going to the next response.
    if (!t->final_headers) return n;  // body of a response we do not keep
    // Checked before the chunk is taken, so neither on_body nor response.body gets more than the
    // limit. With a limit of 10 and 8 received, a chunk of 3 is refused whole.
    if (t->request->max_body_bytes >= 0 &&
        t->received + static_cast<int64_t>(n) > t->request->max_body_bytes) {
      t->failure = t->TooLarge();
      return 0;
    }
    t->received += static_cast<int64_t>(n);
    // With on_body set the data is streamed to the caller and response.body stays empty.
    if (t->request->on_body) {
      if (!t->request->on_body(std::string_view(data, n))) {
        t->failure = t->Fail("aborted by caller");
        return 0;
      }
    } else {
      t->response.body.append(data, n);
    }
    return n;
  }

  // libcurl calls this regularly, even when nothing moves, so only a changed upload count is taken
  // as activity. Without that, a long upload would look stalled while the server is silent.
  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (ulnow != t->last_up) {
      t->last_up = ulnow;
      t->last_activity = Clock::now();
    }
    // Non-zero stops the transfer with CURLE_ABORTED_BY_CALLBACK, which Do turns into the
    // context's error.
    return t->ctx->Done() ? 1 : 0;
  }

  CURL* easy = nullptr;  // for the effective URL while headers arrive
};

// Wakes the transfer loop from the cancelling thread; the multi handle is
// dropped under the lock before it is cleaned up.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
  void Wake() {
    std::lock_guard lock(mu);
    // curl_multi_wakeup may be called from another thread while the loop is polling. The lock is
    // held during the call so that Detach waits for it to finish.
    if (multi) curl_multi_wakeup(multi);
  }
  void Detach() {
    std::lock_guard lock(mu);
    multi = nullptr;
  }
};

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// location resolved against base; "" when either does not parse.
std::string ResolveURL(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
    return "";
  }
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) return "";
  std::string resolved(out);
  // The text was allocated by libcurl and must be released with its own free function, after the
  // copy.
  curl_free(out);
  return resolved;
}

// "scheme://host:port" with the default port filled in; "" when it does not parse.
std::string Origin(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "";
  std::string parts[3];
  const CURLUPart which[3] = {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT};
  for (int i = 0; i < 3; ++i) {
    char* out = nullptr;
    if (curl_url_get(u.get(), which[i], &out, i == 2 ? CURLU_DEFAULT_PORT : 0) != CURLUE_OK || !out) return "";
    parts[i] = Lower(out);
    curl_free(out);
  }
  return parts[0] + "://" + parts[1] + ":" + parts[2];
}

bool HasHeader(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return Lower(h.first) == Lower(name); });
}

}  // namespace

std::string Response::Header(std::string_view name) const {
  std::string want = Lower(name);
  // Searches from the back, so the last of several headers with one name wins. A missing header
  // and one with an empty value both give "".
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (Lower(it->first) == want) return it->second;
  }
  return "";
}

Client::Client(std::string user_agent) : user_agent_(std::move(user_agent)) { GlobalInit(); }

// Follows redirects one hop at a time so that the headers can be left behind
// when a hop leaves the first origin (libcurl strips only its own credentials).
Result<Response> Client::followOriginOnly(const Context::Ptr& ctx, const Request& request) const {
  Request hop = request;
  // With both flags off, Do handles a single hop and does not come back here, which would
  // otherwise recurse without end.
  hop.follow_redirects = false;
  hop.origin_only_headers = false;
  // The caller sees only the last hop, as when libcurl follows.
  bool passing = false;
  // Runs inside Do when a hop's headers are complete, before its body, so passing is already right
  // when on_body sees the first chunk. Do itself does not call on_redirect while following is off,
  // so that is done here.
  hop.on_headers = [&](const Response& r) {
    passing = FollowedStatus(r.status) && !r.Header("location").empty();
    if (passing && request.on_redirect) request.on_redirect(r);
    return passing || !request.on_headers || request.on_headers(r);
  };
  // Swallows the body of a redirect. Without a caller's on_body nothing is installed, and the
  // redirect's body goes away with that hop's Response.
  if (request.on_body) hop.on_body = [&](std::string_view chunk) { return passing || request.on_body(chunk); };
  const std::string origin = Origin(request.url);
  std::string first_method = request.method.empty() ? "GET" : request.method;
  for (char& c : first_method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (int hops = 0;; ++hops) {
    auto res = Do(ctx, hop);
    if (!res || !FollowedStatus(res->status)) return res;
    std::string location = res->Header("location");
    if (location.empty()) return res;
    // hops counts the redirects already followed. With a maximum of 2, Do runs up to three times
    // and a third redirect is the error; with 0 the first one is.
    if (hops >= request.max_redirects) {
      return Fail(Error(fmt::format("{} {}: maximum ({}) redirects followed", first_method, Redact(request.url),
                                    request.max_redirects)));
    }
    std::string next = ResolveURL(hop.url, location);
    if (next.empty()) return Fail(Error(fmt::format("{} {}: bad redirect location", first_method, Redact(hop.url))));
    // Compared with the first origin, not the previous hop. Cleared headers stay gone even if a
    // later hop returns there. A URL whose origin cannot be worked out counts as foreign.
    if (origin.empty() || Origin(next) != origin) hop.headers.clear();
    std::string method = hop.method.empty() ? "GET" : hop.method;
    for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // As browsers do: 303, and 301/302 after a POST, continue as GET without the body.
    if ((res->status == 303 && method != "HEAD") ||
        ((res->status == 301 || res->status == 302) && method == "POST")) {
      hop.method = "GET";
      hop.body.clear();
      // The type described the body that was just dropped. For 307 and 308 neither method nor body
      // changes.
      std::erase_if(hop.headers, [](const auto& h) { return Lower(h.first) == "content-type"; });
    }
    hop.url = std::move(next);
  }
}

Result<Response> Client::Do(const Context::Ptr& ctx_in, const Request& request) const {
  // A null context means the request cannot be cancelled; from here on ctx is non-null.
  Context::Ptr ctx = ctx_in ? ctx_in : Context::Background();
  if (request.origin_only_headers && request.follow_redirects) return followOriginOnly(ctx, request);
  std::string method = request.method.empty() ? "GET" : request.method;
  for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Transfer t;
  t.request = &request;
  t.ctx = ctx;
  t.what = method + " " + Redact(request.url);
  // Work that is already cancelled fails before a handle is created, with the context's error
  // unwrapped so that its kind is plain to see.
  if (ctx->Done()) return Fail(ctx->Err());

  char errbuf[CURL_ERROR_SIZE] = {};  // outlives the handles that write to it
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return Fail(t.Fail("cannot create transfer"));
  CURL* e = easy.get();
  t.easy = e;

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    // Appending to a non-empty list returns the same head pointer. The old pointer is released
    // first, as a plain reset would free the list just extended.
    if (next) {
      (void)header_list.release();
      header_list.reset(next);
    }
  };
  for (const auto& [name, value] : request.headers) {
    // "Name;" is how libcurl sends a header with an empty value.
    add_header(value.empty() ? name + ";" : name + ": " + value);
  }
  // Our servers answer at once; never wait for a "100 Continue".
  if (!HasHeader(request.headers, "expect")) add_header("Expect:");
  // Asks for everything from an offset, for instance "bytes=500-". A negative start sends no
  // range, and a Range header given by the caller takes precedence.
  if (request.range_start >= 0 && !HasHeader(request.headers, "range")) {
    add_header(fmt::format("Range: bytes={}-", request.range_start));
  }

  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for time-outs, which does not work well in a program with
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A proxy's CONNECT answer must not pass for the response.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // The same limit for redirects, so a server cannot send the client on to a file: or ftp: URL.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) {
    std::error_code ec;
    if (std::filesystem::is_directory(request.ca_file, ec)) {
      // The system's bundle stays the CA file.
      curl_easy_setopt(e, CURLOPT_CAPATH, request.ca_file.c_str());
    } else {
      // The file replaces the bundle; the system's hashed folder keeps the
      // public authorities trusted.
      curl_easy_setopt(e, CURLOPT_CAINFO, request.ca_file.c_str());
      if (std::filesystem::is_directory(kSystemCertDir, ec)) curl_easy_setopt(e, CURLOPT_CAPATH, kSystemCertDir);
    }
  }
  curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
  if (request.timeout.count() > 0) {
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  }
  if (request.connect_timeout.count() > 0) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));
  }
  if (method == "HEAD") {
    // Tells libcurl not to expect a body. Sending HEAD merely as a custom method would leave it
    // waiting for one.
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  // An empty POST, PUT or PATCH is included so that it announces a length of zero. Setting the
  // fields selects a POST inside libcurl; the custom method set above keeps the verb.
  if (!request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    // The explicit size lets the body contain zero bytes. libcurl does not copy the data, so
    // request.body must last until the transfer ends.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  // Progress calls are off by default; without this line OnProgress would not run.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
    return Fail(t.Fail("cannot start transfer"));
  }
  // Shared with the hook, so a cancellation running on another thread still has a valid Waker even
  // if Do returns meanwhile.
  auto waker = std::make_shared<Waker>();
  waker->multi = multi.get();
  // If the context ended since the check above, the hook runs at once and the loop below sees
  // Done() in its first round.
  Context::Registration reg = ctx->OnCancel([waker] { waker->Wake(); });

  const auto start = Clock::now();
  t.last_activity = start;
  const bool has_stall = request.stall_timeout.count() > 0;
  bool stalled = false;
  bool slow = false;
  const bool has_low_speed = request.low_speed_time.count() > 0 && request.low_speed_bytes > 0;
  auto window_start = start;
  int64_t window_seen = 0;
  bool canceled = false;
  for (;;) {
    int running = 0;
    // Moves the transfer as far as it can go without waiting; the header, body and progress
    // callbacks run inside this call, on this thread.
    CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK || running == 0) break;
    if (ctx->Done()) {
      canceled = true;
      break;
    }
    // The longest sleep, shortened below when a stall or speed check falls due sooner.
    int wait_ms = 1000;
    if (has_stall) {
      auto idle = Clock::now() - t.last_activity;
      if (idle >= request.stall_timeout) {
        stalled = true;
        break;
      }
      // Rounded up so that the poll does not return just short of the limit. With 30 s allowed and
      // 29.4 s idle it sleeps 600 ms; the minimum of 1 prevents a busy loop.
      auto left = std::chrono::ceil<milliseconds>(request.stall_timeout - idle).count();
      wait_ms = static_cast<int>(std::clamp<int64_t>(left, 1, wait_ms));
    }
    if (has_low_speed) {
      auto now = Clock::now();
      if (now - window_start >= request.low_speed_time) {
        // Average speed against the limit, multiplied out to avoid division. At 1000 bytes/s over
        // 10 s, 8000 bytes give 8,000,000 against 10,000,000, which is too slow.
        if ((t.seen - window_seen) * 1000 < request.low_speed_bytes * request.low_speed_time.count()) {
          slow = true;
          break;
        }
        // Windows follow one another without overlap, so a fast start does not make up for a slow
        // stretch later.
        window_start = now;
        window_seen = t.seen;
      }
      auto left = std::chrono::ceil<milliseconds>(request.low_speed_time - (now - window_start)).count();
      // Clamped to the current wait_ms, so the earlier of the two deadlines decides.
      wait_ms = static_cast<int>(std::clamp<int64_t>(left, 1, wait_ms));
    }
    // Sleeps until a socket is ready, the time is up or the Waker calls.
    curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
  }

  CURLcode code = CURLE_OK;
  bool finished = false;
  int queued = 0;
  // The result of a transfer comes from the message queue, not from perform. If the loop was left
  // early there is no message and finished stays false.
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
      code = msg->data.result;
      finished = true;
    }
  }
  // The order matters: remove the hook, then clear the pointer under the lock, so that no wake-up
  // can reach the multi handle once its clean-up begins.
  reg.Reset();
  waker->Detach();
  curl_multi_remove_handle(multi.get(), e);

  // Cancellation is noticed either by the loop or by OnProgress inside libcurl. A transfer that
  // completed just before the cancellation still counts as a success.
  if (canceled || (ctx->Done() && code == CURLE_ABORTED_BY_CALLBACK)) return Fail(ctx->Err());
  if (t.failure) return Fail(*t.failure);
  if (stalled) {
    return Fail(t.Fail(fmt::format("no data received for {}", FormatDuration(request.stall_timeout)),
                       ErrorKind::kDeadlineExceeded));
  }
  if (slow) {
    return Fail(t.Fail(fmt::format("slower than {} bytes/s for {}", request.low_speed_bytes,
                                   FormatDuration(request.low_speed_time)),
                       ErrorKind::kDeadlineExceeded));
  }
  // Reached when curl_multi_perform itself failed, since the loop's other early exits were dealt
  // with above.
  if (!finished) return Fail(t.Fail("transfer did not finish"));
  if (code != CURLE_OK) {
    if (code == CURLE_OPERATION_TIMEDOUT) {
      // libcurl reports the overall and the connect time-out with the same code, so the elapsed
      // time decides which one the message names.
      bool overall = request.timeout.count() > 0 && Clock::now() - start >= request.timeout;
      return Fail(t.Fail(overall ? fmt::format("timed out after {}", FormatDuration(request.timeout))
                                 : fmt::format("connect timed out after {}",
                                               FormatDuration(request.connect_timeout)),
                         ErrorKind::kDeadlineExceeded));
    }
    std::string reason = curl_easy_strerror(code);
    // The error buffer names the certificate or redirect problem precisely.
    if ((code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR ||
         code == CURLE_TOO_MANY_REDIRECTS) && errbuf[0] != '\0') {
      reason = errbuf;
    }
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return Fail(t.Fail(reason));
  }
  // Forcing makes the last response seen the final one, so the size check and on_headers still
  // apply to it.
  if (!t.final_headers && !t.HeadersDone(true) && t.failure) {
    // A redirect libcurl chose not to follow ends the chain; it is the answer.
    return Fail(*t.failure);
  }
  Response response = std::move(t.response);
  const char* url = nullptr;
  // Read again after the transfer, so it is also filled in when no headers arrived.
  if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) response.effective_url = url;
  return response;
}

}  // namespace lumaread::http
