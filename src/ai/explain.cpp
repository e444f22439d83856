/*
 * Turns an ExplainRequest into a prompt, posts it to the active provider and reads the reply while
 * it arrives. Manager::ExplainLine tries the candidate endpoints in order and gives each its own
 * StreamReader. Body chunks go through Feed, which cuts them into lines, and line() appends the
 * text of each delta to the answer that the progress callback sees. A reply without events is
 * decoded from the raw bytes once the transfer is over.
 */
#include "ai/explain.h"

#include <fmt/format.h>

#include "ai/internal.h"
#include "ai/manager.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"

namespace lumaread::ai {

namespace {
// Bytes, applied separately to the raw reply and to the text decoded from it.
constexpr size_t kMaxAnswer = 256 * 1024;
constexpr size_t kMaxLine = 2000;

std::string Clip(std::string_view s) {
  std::string t = TrimAscii(s);
  if (t.size() > kMaxLine) t.resize(kMaxLine);
  return t;
}
}  // namespace

// Trimming and lower-casing come first, so " EN-us " becomes "en-us" and gives "English". An empty
// tag also means English; tags not matched here go to the translation target table in lower case.
std::string ExplainLanguageName(std::string_view tag) {
  std::string t = LowerAscii(TrimAscii(tag));
  if (t.empty() || t == "en" || t.starts_with("en-")) return "English";
  if (t == "zh" || t == "zh-hans" || t == "zh-cn") return "Simplified Chinese";
  return resolveTranslationTarget(t).Name;
}

std::string BuildExplainPrompt(const ExplainRequest& req) {
  std::string p = fmt::format(
      "You help a learner of English understand a line from a video they are watching. "
      "Explain the line marked >>> in {}, briefly and clearly: what it means here, any grammar worth noticing, "
      "idioms, slang or phrasal verbs, and anything a learner would miss.",
      ExplainLanguageName(req.language));
  if (!TrimAscii(req.word).empty()) {
    p += fmt::format(" Say in particular what the word \"{}\" means in this line.", Clip(req.word));
  }
  p += " Use the lines around it only as context. Answer in plain text without headings.\n\n";
  // Context lines are indented by four spaces, the width of ">>> ", so only the line to explain
  // carries the marker the instructions mention.
  for (const auto& l : req.before) p += "    " + Clip(l) + "\n";
  p += ">>> " + Clip(req.line) + "\n";
  for (const auto& l : req.after) p += "    " + Clip(l) + "\n";
  return p;
}

bool StreamReader::Feed(std::string_view bytes) {
  if (raw_.size() < kMaxAnswer) raw_.append(bytes.substr(0, kMaxAnswer - raw_.size()));
  pending_.append(bytes);
  size_t nl;
  // A chunk may end anywhere, so an unfinished line stays in pending_ until a later call brings
  // its newline. Lines after the end mark are not parsed.
  while (!done_ && (nl = pending_.find('\n')) != std::string::npos) {
    std::string l = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    line(l);
  }
  if (pending_.size() > 1 << 20) pending_.clear();  // no event line is this long
  return !done_;
}

void StreamReader::line(std::string_view l) {
  if (!l.starts_with("data:")) return;
  // Set before the payload is looked at, so a stream holding only "[DONE]" still counts as
  // streamed and ends as an empty answer.
  saw_events_ = true;
  std::string_view data = l.substr(5);
  while (!data.empty() && data.front() == ' ') data.remove_prefix(1);
  if (data == "[DONE]") {
    done_ = true;
    return;
  }
  auto j = ParseJson(data, kMaxJsonDepth, 1 << 20);
  if (!j || !j->is_object()) return;
  std::string piece;
  if (protocol_ == "anthropic") {
    const std::string type = json::GetString(*j, "type");
    if (type == "message_stop") done_ = true;
    // A missing "delta" comes back from operator[] as null, fails is_object() and adds nothing.
    if (type == "content_block_delta" && (*j)["delta"].is_object()) piece = json::GetString((*j)["delta"], "text");
  } else if (auto c = j->find("choices"); c != j->end() && c->is_array() && !c->empty() && (*c)[0].is_object()) {
    const Json& first = (*c)[0];
    if (auto d = first.find("delta"); d != first.end() && d->is_object()) piece = json::GetString(*d, "content");
  }
  if (text_.size() + piece.size() <= kMaxAnswer) text_ += piece;
}

Result<std::string> Manager::ExplainLine(const Context::Ptr& ctx_in, const ExplainRequest& req,
                                         const ExplainProgress& progress) {
  Context::Ptr ctx = ctx_in ? ctx_in : Context::Background();
  if (TrimAscii(req.line).empty()) return Fail("invalid arguments");
  auto provider = ActiveProvider();
  if (!provider) return Fail(provider.error());
  const std::string prompt = BuildExplainPrompt(req);
  std::string path;
  Json body;
  // The messages protocol requires max_tokens and takes no system role inside "messages", so this
  // body has the user prompt alone.
  if (provider->Protocol == "anthropic") {
    path = "/messages";
    body = Json{{"model", provider->Model}, {"max_tokens", 1500}, {"stream", true},
                {"messages", Json::array({{{"role", "user"}, {"content", prompt}}})}};
  } else {
    path = "/chat/completions";
    body = Json{{"model", provider->Model}, {"temperature", 0.3}, {"stream", true},
                {"messages", Json::array({{{"role", "system"}, {"content", "You are a patient English teacher."}},
                                          {{"role", "user"}, {"content", prompt}}})}};
  }
  const std::string payload = DumpJson(body);
  const auto headers = applyProviderHeaders(*provider, true);
  // Created outside the loop, so all candidates share one time limit.
  auto limited = Context::WithTimeout(ctx, options_.batch_limit);
  auto candidates = buildCandidateEndpoints(EffectiveBaseURL(*provider), path);
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!ValidEndpointURL(candidates[i])) return Fail(fmt::format("invalid endpoint URL {}", candidates[i]));
    StreamReader reader(provider->Protocol);
    http::Request r;
    r.method = "POST";
    r.url = candidates[i];
    r.headers = headers;
    r.body = payload;
    r.origin_only_headers = true;  // the key never follows a redirect to another host
    r.connect_timeout = std::chrono::seconds(10);
    r.stall_timeout = options_.exchange_timeout;
    int status = 0;
    size_t shown = 0;
    r.on_headers = [&](const http::Response& resp) {
      status = resp.status;
      return true;
    };
    r.on_body = [&](std::string_view chunk) {
      if (reader.Raw().size() >= kMaxAnswer) return false;
      bool more = reader.Feed(chunk);
      // The text only grows, so a changed size is enough to tell that this chunk added some. The
      // status check keeps error bodies away from the callback.
      if (status >= 200 && status <= 299 && progress && reader.Text().size() != shown) {
        shown = reader.Text().size();
        progress(reader.Text());
      }
      return more;
    };
    auto res = client_.Do(limited, r);
    // A stream the reader ended at "[DONE]" stops the transfer itself: that is no failure.
    if (!res && !reader.Finished()) {
      // This asks the caller's context, not the limited one: a cancelled caller gets its own
      // error, while running out of batch_limit is reported as offline.
      if (ctx->Done()) return Fail(ctx->Err());
      log::Warnf("explain line: {}", res.error().message());
      return Fail(kExplainOffline);
    }
    // Only a 404 moves on, and only while a candidate is left: with two, i = 0 continues and i = 1
    // falls through to the error below.
    if (status == 404 && i + 1 < candidates.size()) continue;
    if (status < 200 || status > 299) {
      std::string msg = extractAPIErrorMessage(reader.Raw());
      log::Warnf("explain line: HTTP {} {}", status, msg);
      return Fail(msg.empty() ? fmt::format("AI 解释失败: HTTP {}", status) : "AI 解释失败: " + msg);
    }
    std::string text = reader.SawEvents() ? reader.Text() : extractCompletionText(provider->Protocol, reader.Raw());
    text = TrimAscii(text);
    if (text.empty()) return Fail(kExplainEmpty);
    // Covers an answer that was not streamed (shown is 0) and one that trimming shortened: "Hi\n"
    // was shown with 3 bytes, so "Hi" is sent once more.
    if (progress && text.size() != shown) progress(text);
    return text;
  }
  // Reached only when there were no candidates, since the last one always returns from the loop.
  return Fail(kExplainOffline);
}

}  // namespace lumaread::ai
