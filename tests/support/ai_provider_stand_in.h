#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/test_http_server.h"

namespace lumaread::testing {

// A loopback AI provider for tests: it speaks the chat-completions protocol
// (".../chat/completions") and the messages protocol (".../messages") under
// "/v1", lists models, and answers each translation request as a script says.
// Every request is recorded, and the largest number served at once is kept.
class AIProviderStandIn {
 public:
  // One translation request as the stand-in understood it.
  struct Call {
    size_t index = 0;           // 0-based, in arrival order
    std::string protocol;       // "openai" or "anthropic"
    std::string target;         // the language named in the prompt
    std::vector<std::string> lines;  // the numbered cue texts of the prompt, in order
    std::vector<std::string> context;  // the context lines (marked ">"), in order
    std::string prompt;              // the user message
    std::string body;                // the request body as sent
  };
  struct Reply {
    int status = 200;
    std::string text;        // the model's answer, wrapped in the protocol's body
    std::string raw_body;    // sent as it is instead, when not empty
    TestHttpServer::Headers headers;
    std::chrono::milliseconds delay{0};
    bool cut_short = false;  // declares the body, sends half, drops the connection
  };
  static Reply Answer(std::string text, std::chrono::milliseconds delay = {}) {
    Reply r;
    r.text = std::move(text);
    r.delay = delay;
    return r;
  }
  // A body sent as it is.
  static Reply Raw(int status, std::string body, TestHttpServer::Headers headers = {}) {
    Reply r;
    r.status = status;
    r.raw_body = std::move(body);
    r.headers = std::move(headers);
    return r;
  }
  using Script = std::function<Reply(const Call&)>;

  explicit AIProviderStandIn(size_t threads = 16);

  // "http://127.0.0.1:<port>"; the protocol routes live under "/v1".
  std::string BaseUrl() const { return server_.BaseUrl(); }
  TestHttpServer& server() { return server_; }

  // The default script answers every line numbered, as "<target>: <line>".
  void SetScript(Script script);
  static Reply Translated(const Call& call);
  // "1. x\n2. y\n..." from the given texts.
  static std::string Numbered(const std::vector<std::string>& texts);
  // The translation the default script gives for a line.
  static std::string TranslationOf(const std::string& target, const std::string& line);

  // The reply body of GET /v1/models.
  void SetModels(int status, std::string body);

  std::vector<RecordedRequest> Requests() const { return server_.Requests(); }
  size_t MaxInFlight() const { return max_in_flight_.load(); }
  size_t Calls() const { return calls_.load(); }

 private:
  void Serve(const httplib::Request& req, httplib::Response& res, const std::string& protocol);

  TestHttpServer server_;
  mutable std::mutex mu_;
  Script script_;
  std::atomic<size_t> calls_{0};
  std::atomic<size_t> in_flight_{0};
  std::atomic<size_t> max_in_flight_{0};
};

}  // namespace lumaread::testing
