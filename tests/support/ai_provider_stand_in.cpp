/*
 * Answers AI chat requests over loopback HTTP for tests, with replies a test can script. Two POST
 * routes share one handler, which turns the request body into a Call, runs the current script on
 * it and wraps the reply in the shape of the route's protocol. The script is swapped and copied
 * under a mutex, while the request counters are atomics, because handlers run on several server
 * threads.
 */
#include "tests/support/ai_provider_stand_in.h"

#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>

namespace lumaread::testing {

namespace {

// The prompt's target language and numbered lines.
void ReadPrompt(const std::string& prompt, AIProviderStandIn::Call& call) {
  // A dot in this pattern doesn't match a newline, so the capture stays on one line: "into
  // concise, natural Brazilian Portuguese." followed by a newline gives "Brazilian Portuguese".
  static const std::regex target_re("into concise, natural (.+)\\.\\n");
  std::smatch m;
  if (std::regex_search(prompt, m, target_re)) call.target = m[1];
  // Only text after the first blank line is searched for cues, so numbered instructions above it
  // are not mistaken for them. A prompt without a blank line yields no cues.
  size_t body = prompt.find("\n\n");
  std::istringstream in(body == std::string::npos ? "" : prompt.substr(body + 2));
  static const std::regex line_re("^(\\d+)\\. (.*)$");
  std::string line;
  while (std::getline(in, line)) {
    // The number is dropped and not checked: "7. Hello" adds "Hello" at the next position,
    // whatever came before.
    if (std::regex_match(line, m, line_re)) call.lines.push_back(m[2]);
    else if (line.starts_with("> ")) call.context.push_back(line.substr(2));
  }
  call.prompt = prompt;
}

}  // namespace

AIProviderStandIn::AIProviderStandIn(size_t threads) : server_(threads), script_(Translated) {
  auto route = [this](const std::string& protocol) {
    return [this, protocol](const httplib::Request& req, httplib::Response& res) { Serve(req, res, protocol); };
  };
  server_.Handle("POST", "/v1/chat/completions", route("openai"));
  server_.Handle("POST", "/v1/messages", route("anthropic"));
  SetModels(200, R"({"data":[{"id":"model-b"},{"id":"model-a"}]})");
}

void AIProviderStandIn::SetScript(Script script) {
  std::lock_guard lock(mu_);
  script_ = std::move(script);
}

void AIProviderStandIn::SetModels(int status, std::string body) {
  server_.ReplyJson("/v1/models", status, std::move(body));
}

std::string AIProviderStandIn::TranslationOf(const std::string& target, const std::string& line) {
  return "[" + target + "] " + line;
}

std::string AIProviderStandIn::Numbered(const std::vector<std::string>& texts) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) out += std::to_string(i + 1) + ". " + texts[i] + "\n";
  return out;
}

AIProviderStandIn::Reply AIProviderStandIn::Translated(const Call& call) {
  std::vector<std::string> out;
  for (const auto& l : call.lines) out.push_back(TranslationOf(call.target, l));
  return Answer(Numbered(out));
}

void AIProviderStandIn::Serve(const httplib::Request& req, httplib::Response& res, const std::string& protocol) {
  size_t now = ++in_flight_;
  size_t seen = max_in_flight_.load();
  // Raises the peak without a lock. A failed exchange reloads seen, so with now at 3 the loop
  // retries while the stored peak is below 3 and stops once another thread has stored 3 or more.
  while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
  }
  Call call;
  call.index = calls_++;
  call.protocol = protocol;
  call.body = req.body;
  // With exceptions off, malformed JSON gives a discarded value that is not an object, so the
  // script still runs, with no lines and the raw body.
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  if (body.is_object() && body.contains("messages") && body["messages"].is_array()) {
    for (const auto& msg : body["messages"]) {
      if (msg.value("role", "") == "user" && msg.contains("content") && msg["content"].is_string()) {
        ReadPrompt(msg["content"].get<std::string>(), call);
      }
    }
  }
  Script script;
  {
    // The copy lets the script run outside the lock, so a slow one doesn't hold up other requests
    // and a script may itself call SetScript.
    std::lock_guard lock(mu_);
    script = script_;
  }
  Reply reply = script(call);
  if (reply.delay.count() > 0) server_.Pause(reply.delay);

  std::string out = reply.raw_body;
  if (out.empty()) {
    nlohmann::json j;
    if (protocol == "anthropic") {
      j = {{"content", nlohmann::json::array({{{"type", "text"}, {"text", reply.text}}})}};
    } else {
      j = {{"choices", nlohmann::json::array({{{"message", {{"role", "assistant"}, {"content", reply.text}}}}})}};
    }
    out = j.dump();
  }
  res.status = reply.status;
  for (const auto& [k, v] : reply.headers) res.set_header(k, v);
  if (reply.cut_short) {
    auto data = std::make_shared<const std::string>(out);
    // The full length is declared but half is written, and returning false makes httplib drop the
    // connection. The provider runs after this handler has returned, so the shared pointer keeps
    // the bytes alive.
    res.set_content_provider(data->size(), "application/json",
                             [data](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) sink.write(data->data(), data->size() / 2);
                               return false;
                             });
  } else {
    res.set_content(out, "application/json");
  }
  --in_flight_;
}

}  // namespace lumaread::testing
