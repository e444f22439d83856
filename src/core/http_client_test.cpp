/*
 * Runs the HTTP client against local servers and checks both sides of the exchange: the result or
 * error the caller gets, and the requests the server recorded. A test registers its paths on a
 * server, fills in a Request, calls Do or Get, and then compares. Callbacks write into local
 * variables, which show how often and in what order the client called them. Tests that use one
 * server for several cases depend on the order of calls, because they read its request log by
 * count, by index or from the end. The last test sets up its own HTTPS server and certificate
 * authority to cover trust.
 */
#include "core/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/process.h"
#include "tests/support/private_ca.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace lumaread::http {
namespace {

using namespace std::chrono_literals;
using lumaread::testing::TestHttpServer;
using Clock = std::chrono::steady_clock;

// Repeats a to z, so a byte's value depends on its position: index 27 gives 'b'. Losing a
// 65536-byte chunk would shift the rest by 16 letters, which a comparison of the whole text
// catches and a body of one repeated letter would not.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST(HttpClientTest, SendsMethodHeadersBodyAndUserAgent) {
  TestHttpServer server;
  server.Handle("POST", "/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    // The same name goes out in two spellings. The client lower-cases both and keeps both entries,
    // so the loop below counts 2, while Header returns the later value, "two".
    res.set_header("X-Reply", "one");
    res.set_header("x-reply", "two");
    res.set_content("got " + req.body, "text/plain");
  });
  server.Reply("/plain", 200, "hello");
  Client client;

  Request req;
  req.method = "POST";
  req.url = server.Url("/echo?q=1");
  req.headers = {{"Content-Type", "application/json"}, {"X-Token", "abc"}};
  req.body = R"({"a":1})";
  auto r = client.Do(Context::Background(), req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, R"(got {"a":1})");
  EXPECT_EQ(r->Header("X-REPLY"), "two");
  EXPECT_EQ(r->Header("missing"), "");
  // "got " is 4 bytes and the echoed JSON is 7, which makes 11.
  EXPECT_EQ(r->content_length, 11);
  EXPECT_EQ(r->effective_url, server.Url("/echo?q=1"));
  int replies = 0;
  for (const auto& [name, value] : r->headers) {
    EXPECT_TRUE(std::none_of(name.begin(), name.end(), ::isupper)) << name;
    if (name == "x-reply") ++replies;
  }
  EXPECT_EQ(replies, 2);

  auto got = server.RequestsFor("/echo");
  // ASSERT rather than EXPECT, because the lines below index got[0] and must not run on an empty
  // list.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/echo?q=1");
  EXPECT_EQ(got[0].body, R"({"a":1})");
  EXPECT_EQ(got[0].Header("content-type"), "application/json");
  EXPECT_EQ(got[0].Header("x-token"), "abc");
  // The client was built without an argument, so this is the default from UserAgent(). When that
  // text changes, this literal has to change with it.
  EXPECT_EQ(got[0].Header("user-agent"), "Lumaread-Desktop/0.1.1");
  // libcurl can add "Expect: 100-continue" to an upload by itself and then wait for an interim
  // reply before it sends the body. The empty value shows that no such header went out.
  EXPECT_EQ(got[0].Header("expect"), "");

  // GET through the shorthand; other methods reach the server as given.
  auto g = client.Get(Context::Background(), server.Url("/plain"));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->body, "hello");
  for (std::string method : {"PUT", "DELETE", "HEAD"}) {
    Request m;
    m.method = method;
    m.url = server.Url("/plain");
    auto mr = client.Do(Context::Background(), m);
    ASSERT_TRUE(mr) << method << ": " << mr.error().message();
    EXPECT_EQ(mr->status, 200) << method;
    // An answer to HEAD may declare a length but carries no body, so the client must finish
    // without waiting for the declared bytes.
    EXPECT_EQ(mr->body, method == "HEAD" ? "" : "hello") << method;
    EXPECT_EQ(server.Requests().back().method, method);
  }
}

TEST(HttpClientTest, RedirectsFollowedOrReturned) {
  TestHttpServer server;
  server.Reply("/final", 200, "landed", {{"X-Hop", "final"}});
  // The chain is /hop1 (302) to /hop2 (307) to /final. One Location is a full URL and the other
  // only a path, so both forms have to be resolved.
  server.Redirect("/hop2", 307, "/final");
  server.Redirect("/hop1", 302, server.Url("/hop2"));
  server.Redirect("/nowhere", 302, std::nullopt);
  server.Redirect("/loop", 302, "/loop");
  Client client;

  // Followed: on_headers sees only the last hop, before any body byte.
  std::vector<int> header_calls;
  // Gains "h" for each on_headers call and "b" for each on_body call. "hb" means one header call
  // followed by the six-byte body in one piece; a callback made for a redirect hop would add
  // letters.
  std::string order;
  Request req;
  req.url = server.Url("/hop1");
  req.on_headers = [&](const Response& r) {
    header_calls.push_back(r.status);
    EXPECT_EQ(r.Header("x-hop"), "final");
    EXPECT_EQ(r.effective_url, server.Url("/final"));
    order += "h";
    return true;
  };
  req.on_body = [&](std::string_view) {
    order += "b";
    return true;
  };
  auto r = client.Do(Context::Background(), req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(header_calls, std::vector<int>{200});
  EXPECT_EQ(order, "hb");
  EXPECT_EQ(r->effective_url, server.Url("/final"));
  // The hops before this one did send a Location. Finding none here shows that the headers of
  // earlier answers are not carried into the final response.
  EXPECT_EQ(r->Header("location"), "");

  // Each followed hop's own status and headers reach on_redirect, in order,
  // whether libcurl follows or the client follows hop by hop.
  for (bool origin_only : {false, true}) {
    SCOPED_TRACE(origin_only ? "hop by hop" : "libcurl");
    std::vector<std::string> hops;
    // A fresh Request also drops the on_body callback of the run above. With it still set, the
    // body would be streamed and r->body would stay empty instead of holding "landed".
    req = Request{};
    req.url = server.Url("/hop1");
    req.origin_only_headers = origin_only;
    req.on_redirect = [&](const Response& hop) {
      hops.push_back(std::to_string(hop.status) + " " + hop.Header("location"));
    };
    r = client.Do(Context::Background(), req);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "landed");
    // The Location values are the raw header text: the second stays "/final" and is not expanded
    // to a full URL.
    EXPECT_EQ(hops, (std::vector<std::string>{"302 " + server.Url("/hop2"), "307 /final"}));
  }

  // Not followed: the 3xx itself comes back, with its Location.
  req = Request{};
  req.url = server.Url("/hop1");
  req.follow_redirects = false;
  r = client.Do(Context::Background(), req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->Header("Location"), server.Url("/hop2"));
  EXPECT_EQ(server.RequestsFor("/hop2").size(), 3u);  // only from the three followed runs

  // A redirect without Location ends the chain even when following.
  r = client.Get(Context::Background(), server.Url("/nowhere"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);

  req = Request{};
  req.url = server.Url("/loop");
  // Three redirects may be followed, so the server sees the first request plus three more, 4 in
  // all. The answer to the fourth is one redirect too many and turns into an error.
  req.max_redirects = 3;
  r = client.Do(Context::Background(), req);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("GET " + server.Url("/loop") + ": ")) << r.error().message();
  EXPECT_EQ(server.RequestsFor("/loop").size(), 4u);
}

TEST(HttpClientTest, OriginOnlyHeadersStayBehindOnAnotherOrigin) {
  TestHttpServer home;
  TestHttpServer elsewhere;  // another port: another origin
  home.Reply("/final", 200, "home");
  elsewhere.Reply("/final", 200, "elsewhere");
  home.Redirect("/same", 307, "/final");
  home.Redirect("/away", 307, elsewhere.Url("/final"));
  home.Redirect("/away-post", 302, elsewhere.Url("/final"));
  // This 307 has a body of its own. The streaming case below expects just "elsewhere", so the text
  // of a followed redirect must not reach on_body.
  home.Reply("/away-with-body", 307, "moved elsewhere", {{"Location", elsewhere.Url("/final")}});
  Client client;
  Request req;
  // One POST request serves all the cases below. Mostly the URL changes, so each redirect is
  // tested with the same body and the same secret headers.
  req.method = "POST";
  req.body = R"({"a":1})";
  req.headers = {{"Authorization", "Bearer sk-secret"}, {"x-api-key", "sk-secret"}, {"Content-Type", "application/json"}};
  req.origin_only_headers = true;

  req.url = home.Url("/same");
  auto r = client.Do(Context::Background(), req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "home");
  auto same = home.RequestsFor("/final");
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].Header("authorization"), "Bearer sk-secret");
  EXPECT_EQ(same[0].method, "POST");
  EXPECT_EQ(same[0].body, req.body);

  // 307 keeps the method and body but not one of the caller's headers.
  req.url = home.Url("/away");
  r = client.Do(Context::Background(), req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "elsewhere");
  // 302 after a POST goes on as a GET.
  req.url = home.Url("/away-post");
  r = client.Do(Context::Background(), req);
  ASSERT_TRUE(r) << r.error().message();
  auto away = elsewhere.RequestsFor("/final");
  // The log is in arrival order: index 0 came through the 307 of /away, index 1 through the 302 of
  // /away-post. The method checks below rely on that.
  ASSERT_EQ(away.size(), 2u);
  for (const auto& got : away) {
    EXPECT_EQ(got.Header("authorization"), "");
    EXPECT_EQ(got.Header("x-api-key"), "");
  }
  EXPECT_EQ(away[0].method, "POST");
  EXPECT_EQ(away[0].body, req.body);
  EXPECT_EQ(away[1].method, "GET");
  EXPECT_EQ(away[1].body, "");

  // Callbacks see only the last hop.
  std::vector<int> statuses;
  std::string streamed;
  req.url = home.Url("/away-with-body");
  req.on_headers = [&](const Response& resp) {
    statuses.push_back(resp.status);
    return true;
  };
  req.on_body = [&](std::string_view chunk) {
    streamed += chunk;
    return true;
  };
  r = client.Do(Context::Background(), req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(statuses, std::vector<int>{200});
  EXPECT_EQ(streamed, "elsewhere");
  // The request is used once more, so the callbacks are removed first; otherwise the next call
  // would go on adding to statuses and streamed.
  req.on_headers = nullptr;
  req.on_body = nullptr;

  // Without the option libcurl's own rule applies; the custom key header
  // would travel, which is why the option exists.
  req.origin_only_headers = false;
  req.url = home.Url("/away");
  r = client.Do(Context::Background(), req);
  ASSERT_TRUE(r);
  // Earlier cases have already reached this path on the same server, so just the newest entry
  // belongs to this call.
  EXPECT_EQ(elsewhere.RequestsFor("/final").back().Header("x-api-key"), "sk-secret");
}

TEST(HttpClientTest, RangeRequests) {
  TestHttpServer server;
  server.ServeBytes("/file", "0123456789");
  Client client;
  // A start of -1 sends no Range header. A start of 0 does send one, so the whole file comes back
  // as 206 instead of 200. The file's last byte has index 9, so a start of 10 lies just past the
  // end and gives 416.
  struct Case {
    int64_t start;
    int status;
    std::string body;
    std::string range_header;
  } cases[] = {
      {-1, 200, "0123456789", ""},
      {0, 206, "0123456789", "bytes=0-"},
      {4, 206, "456789", "bytes=4-"},
      {10, 416, "", "bytes=10-"},
  };
  for (const auto& c : cases) {
    Request req;
    req.url = server.Url("/file");
    req.range_start = c.start;
    auto r = client.Do(Context::Background(), req);
    ASSERT_TRUE(r) << c.start;
    EXPECT_EQ(r->status, c.status) << c.start;
    // A 416 is an ordinary response, not an error of the call. Whatever text the server puts in
    // its body is not compared.
    if (c.status != 416) {
      EXPECT_EQ(r->body, c.body) << c.start;
    }
    EXPECT_EQ(server.Requests().back().Header("range"), c.range_header);
  }
}

TEST(HttpClientTest, BodySizeLimit) {
  TestHttpServer server;
  std::string body = Pattern(100000);
  server.ServeBytes("/declared", body);
  // Without a declared length the client can find the excess only by counting. With a limit of
  // 50000, twelve chunks of 4096 bytes make 49152 and a thirteenth would reach 53248.
  server.SlowBody("/chunked", body, 4096, 0ms, /*declare_length=*/false);
  Client client;
  struct Case {
    std::string path;
    // The limit is inclusive: a body of 100000 bytes passes at 100000 and fails at 99999.
    int64_t limit;
    bool ok;
  } cases[] = {
      {"/declared", 100000, true},
      {"/declared", 99999, false},
      {"/chunked", 100000, true},
      {"/chunked", 50000, false},
  };
  for (const auto& c : cases) {
    size_t streamed = 0;
    Request req;
    req.url = server.Url(c.path);
    req.max_body_bytes = c.limit;
    req.on_body = [&](std::string_view chunk) {
      streamed += chunk.size();
      return true;
    };
    auto r = client.Do(Context::Background(), req);
    SCOPED_TRACE(c.path + " " + std::to_string(c.limit));
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message());
    if (c.ok) {
      EXPECT_EQ(streamed, body.size());
      continue;
    }
    EXPECT_TRUE(r.error().Is(ErrorKind::kTooLarge));
    EXPECT_EQ(r.error().message(),
              fmt::format("GET {}: response body exceeds {} bytes", server.Url(c.path), c.limit));
    // The check comes before delivery, so even a failing transfer never hands the caller more
    // bytes than the limit.
    EXPECT_LE(streamed, static_cast<size_t>(c.limit));
    // A declared length over the limit is refused before any body byte.
    if (c.path == "/declared") {
      EXPECT_EQ(streamed, 0u);
    }
  }
}

TEST(HttpClientTest, StreamsBodyInsteadOfKeepingIt) {
  TestHttpServer server;
  std::string body = Pattern(300000);
  server.SlowBody("/stream", body, 65536, 1ms);
  Client client;
  std::string streamed;
  int64_t declared = 0;
  Request req;
  req.url = server.Url("/stream");
  // Stores the length from inside the callback, which shows that it is already known when the
  // headers arrive and not just in the final result.
  req.on_headers = [&](const Response& r) {
    declared = r.content_length;
    return true;
  };
  req.on_body = [&](std::string_view chunk) {
    streamed.append(chunk);
    return true;
  };
  auto r = client.Do(Context::Background(), req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(declared, 300000);
  EXPECT_EQ(streamed, body);
  EXPECT_TRUE(r->body.empty());

  // Either callback can stop the transfer.
  for (int which = 0; which < 2; ++which) {
    Request stop;
    stop.url = server.Url("/stream");
    // Each round sets one callback, so the shared "aborted by caller" error can come from that
    // callback alone.
    if (which == 0) stop.on_headers = [](const Response&) { return false; };
    if (which == 1) stop.on_body = [](std::string_view) { return false; };
    auto s = client.Do(Context::Background(), stop);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "GET " + server.Url("/stream") + ": aborted by caller");
  }
}

TEST(HttpClientTest, StallAndOverallTimeouts) {
  TestHttpServer server;
  // One chunk, then nothing for far longer than any test waits.
  server.SlowBody("/stall", Pattern(2000), 1000, 60s);
  Client client;
  struct Case {
    // Each row sets one limit and leaves the other at zero, which turns it off, so the reason in
    // the error shows which check fired.
    std::chrono::milliseconds stall, timeout;
    std::string reason;
  } cases[] = {
      {150ms, 0ms, "no data received for 150ms"},
      {0ms, 200ms, "timed out after 200ms"},
  };
  for (const auto& c : cases) {
    Request req;
    req.url = server.Url("/stall");
    req.stall_timeout = c.stall;
    req.timeout = c.timeout;
    auto start = Clock::now();
    auto r = client.Do(Context::Background(), req);
    ASSERT_FALSE(r) << c.reason;
    // The server pauses for 60 seconds between chunks, so returning within 2 seconds means that
    // the client's own limit ended the call.
    EXPECT_LT(Clock::now() - start, 2s) << c.reason;
    EXPECT_EQ(r.error().message(), "GET " + server.Url("/stall") + ": " + c.reason);
    EXPECT_TRUE(r.error().Is(ErrorKind::kDeadlineExceeded));
  }

  // A slow but steady body is not a stall.
  server.SlowBody("/steady", Pattern(1000), 100, 20ms);
  Request steady;
  steady.url = server.Url("/steady");
  // Ten pieces of 100 bytes with 20ms pauses take about 200ms in all, longer than this limit. The
  // call still succeeds because the limit applies to each gap without data, not to the total time.
  steady.stall_timeout = 150ms;
  auto r = client.Do(Context::Background(), steady);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body.size(), 1000u);
}

TEST(HttpClientTest, CancelMidBodyReturnsPromptlyWithContextError) {
  TestHttpServer server;
  server.SlowBody("/slow", Pattern(2000), 1000, 60s);
  Client client;
  auto ctx = Context::WithCancel(Context::Background());
  // Atomic because on_body sets it while the canceller thread polls it.
  std::atomic<bool> got_chunk = false;
  Request req;
  req.url = server.Url("/slow");
  req.on_body = [&](std::string_view) {
    got_chunk = true;
    return true;
  };
  Clock::time_point cancelled_at;
  std::jthread canceller([&] {
    while (!got_chunk) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);  // let the transfer go idle
    // Taken before Cancel, so the measured span includes the whole wake-up of the transfer.
    cancelled_at = Clock::now();
    ctx->Cancel();
  });
  auto r = client.Do(ctx, req);
  auto returned_at = Clock::now();
  // cancelled_at is a plain variable written by the other thread. Joining first makes it valid to
  // read below, and returned_at is taken earlier so that the join does not count as delay.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().IsCanceled());
  // The context's error comes back as it is, without the "GET <url>: " prefix that transport
  // failures carry.
  EXPECT_EQ(r.error().message(), "context canceled");
  // Woken at once, not at libcurl's next timer.
  EXPECT_LT(returned_at - cancelled_at, 100ms);

  // A context that already ended sends nothing.
  server.ClearRequests();
  auto done = client.Get(ctx, server.Url("/slow"));
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().IsCanceled());
  EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpClientTest, TransportFailuresNameTheRequestWithoutItsQuery) {
  std::string closed_url;
  {
    // The server lives just for this block. Afterwards nothing listens on its port, so connecting
    // to the saved URL fails.
    TestHttpServer gone;
    closed_url = gone.Url("/x");
  }
  TestHttpServer server;
  server.CutBody("/cut", Pattern(10000), 4000);
  server.CutBody("/cut-chunked", Pattern(10000), 4000, /*declare_length=*/false);
  Client client;
  struct Case {
    std::string url;
    std::string shown;  // the URL as the error shows it
    std::string reason;
  } cases[] = {
      {closed_url + "?token=secret", closed_url + "?…", "couldn't connect to server"},
      {server.Url("/cut"), server.Url("/cut"), "transferred a partial file"},
      {server.Url("/cut-chunked"), server.Url("/cut-chunked"), ""},
      {"http://user:pw@127.0.0.1:1/p#frag", "http://127.0.0.1:1/p", "couldn't connect to server"},
      {"ftp://127.0.0.1/file", "ftp://127.0.0.1/file", "unsupported protocol"},
  };
  for (const auto& c : cases) {
    auto r = client.Get(Context::Background(), c.url);
    ASSERT_FALSE(r) << c.url;
    const std::string& msg = r.error().message();
    EXPECT_TRUE(msg.starts_with("GET " + c.shown + ": ")) << msg;
    // An empty reason means that just the prefix is checked and the rest of the text is left open.
    if (!c.reason.empty()) {
      EXPECT_EQ(msg, "GET " + c.shown + ": " + c.reason);
    }
    // Searches the whole message, because a secret could also turn up in the reason after the
    // prefix.
    EXPECT_EQ(msg.find("secret"), std::string::npos);
    EXPECT_EQ(msg.find("pw"), std::string::npos);
  }
}

}  // namespace
}  // namespace lumaread::http

namespace lumaread::http {
namespace {

// A loopback HTTPS server whose certificate a private authority signed: not
// trusted by default, trusted with the authority's PEM file or a hashed
// folder holding it; the failure names the certificate.
TEST(HttpClientTest, TrustsAPrivateAuthorityOnlyWhenGiven) {
  lumaread::testing::TempDir dir;
  auto ca = lumaread::testing::MakePrivateCa(dir.path());
  ASSERT_TRUE(ca.has_value()) << ca.error().message();
  httplib::SSLServer server(ca->server_cert.c_str(), ca->server_key.c_str());
  ASSERT_TRUE(server.is_valid());
  server.Get("/hi", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
  // Binding before the thread starts makes the port known here, and connections can already queue
  // on it. A failed bind returns a negative number, which the next line catches.
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  // listen_after_bind blocks until stop is called, so it needs a thread of its own. The loop below
  // waits until the server really runs.
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);

  // A folder of hashed certificates, as `openssl rehash` lays it out.
  auto folder = dir / "cas";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(ca->ca_cert, folder / "test-ca.pem");
  proc::Options o;
  // OpenSSL looks up certificates in a folder by a file name made from a hash of the subject. The
  // copied test-ca.pem would not be found under its own name; rehash adds the link that makes it
  // visible.
  o.argv = {"openssl", "rehash", folder.string()};
  o.combine_output = true;
  auto rehashed = proc::Run(Context::Background(), o);
  ASSERT_TRUE(rehashed.has_value() && rehashed->Success()) << (rehashed ? rehashed->out : rehashed.error().message());

  Client client;
  Request req;
  req.url = "https://127.0.0.1:" + std::to_string(port) + "/hi";
  // Keeps a stuck handshake from hanging the test.
  req.timeout = 10s;
  auto plain = client.Do(Context::Background(), req);
  ASSERT_FALSE(plain.has_value()) << "a private authority is not trusted by default";
  EXPECT_NE(plain.error().message().find("certificate"), std::string::npos) << plain.error().message();

  // The same field takes either form, so the file and the folder go through identical checks.
  for (const auto& trusted : {ca->ca_cert, folder}) {
    SCOPED_TRACE(trusted.string());
    req.ca_file = trusted.string();
    auto r = client.Do(Context::Background(), req);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->body, "hi");
  }
  // Another authority's file does not vouch for this server.
  auto other = lumaread::testing::MakePrivateCa(dir / "other");
  ASSERT_TRUE(other.has_value()) << other.error().message();
  req.ca_file = other->ca_cert.string();
  // A ca_file that does not match must still fail. This shows that setting the field adds an
  // authority and does not switch verification off.
  EXPECT_FALSE(client.Do(Context::Background(), req).has_value());

  // stop makes listen_after_bind return, so the join can finish. Destroying a std::thread that is
  // still joinable would terminate the program.
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace lumaread::http
