// Subtitle translation: the English track cut into batches of up to 20 cues,
// each batch sent to the active provider with a few neighbouring lines as
// context, every answer checked line for line (a mismatch is asked again, then
// in smaller pieces), failed exchanges retried with backoff, finished batches
// kept in a progress file, and the result written as a new track beside the
// video.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <ctime>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "ai/internal.h"
#include "ai/manager.h"
#include "core/crypto.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/quote.h"
#include "core/text.h"

namespace lumaread::ai {

namespace {

// The inputs hold accepted spellings in lower case, because resolveTranslationTarget lowers and
// trims the request before comparing. The views point at string literals, so they stay valid for
// the whole program.
struct TargetRow {
  std::vector<std::string_view> inputs;
  TranslationTarget target;
};

// The table is built once, on first use, and then shared read-only. Rows are searched top to
// bottom and the first match wins, so a spelling should appear in one row only. Simplified Chinese
// has no row because it is the fallback in resolveTranslationTarget.
const std::vector<TargetRow>& Targets() {
  static const std::vector<TargetRow> rows = {
      {{"ru", "russian"}, {"ru", "Russian", "video.ru.srt"}},
      {{"th", "thai"}, {"th", "Thai", "video.th.srt"}},
      {{"vi", "vietnamese"}, {"vi", "Vietnamese", "video.vi.srt"}},
      {{"ko", "kr", "korean"}, {"ko", "Korean", "video.ko.srt"}},
      {{"pt", "pt-br", "pt-pt", "portuguese"}, {"pt", "Portuguese", "video.pt.srt"}},
      {{"de", "german"}, {"de", "German", "video.de.srt"}},
      {{"es", "spanish"}, {"es", "Spanish", "video.es.srt"}},
      {{"fr", "french"}, {"fr", "French", "video.fr.srt"}},
      {{"id", "indonesian"}, {"id", "Indonesian", "video.id.srt"}},
      {{"ja", "jp", "japanese"}, {"ja", "Japanese", "video.ja.srt"}},
      {{"zh-hk", "zh-mo", "zh-tw", "zh-hant", "traditional chinese"},
       {"zh-Hant", "Traditional Chinese", "video.zh-Hant.srt"}},
  };
  return rows;
}

// Keeps empty lines: "a\n" gives "a" and "", and empty text gives one empty string, so the result
// is never empty. The loop runs while start <= size() to produce that last piece, and setting nl
// to size() ends it.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    out.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, since an empty match would be found at
// every position.
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// "12. text", "12) text", "12] text", "12: text" or "12：text": the number and
// the text; nullopt for any other line.
std::optional<std::pair<size_t, std::string>> NumberedLine(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && IsSpace(line[i])) ++i;
  size_t digits = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == digits) return std::nullopt;
  // A number that overflows size_t becomes 0, which no caller accepts as a cue number:
  // parseAlignedTranslations rejects the reply and parseNumberedTranslations treats the line as
  // unnumbered.
  size_t n = 0;
  auto [ptr, ec] = std::from_chars(line.data() + digits, line.data() + i, n);
  if (ec != std::errc()) n = 0;  // too large to be a cue number
  std::string_view rest = line.substr(i);
  // The full-width colon takes several bytes in UTF-8, so it is matched and removed as a string,
  // while the ASCII separators need only one character. Without a separator, a line such as "12
  // monkeys" is ordinary text.
  if (rest.starts_with("：")) {
    rest.remove_prefix(std::string_view("：").size());
  } else if (!rest.empty() && (rest[0] == '.' || rest[0] == ')' || rest[0] == ']' || rest[0] == ':')) {
    rest.remove_prefix(1);
  } else {
    return std::nullopt;
  }
  std::string text = TrimAscii(rest);
  // A bare "12." is not a numbered line, so it cannot fill a slot with an empty translation.
  if (text.empty()) return std::nullopt;
  return std::pair{n, std::move(text)};
}

}  // namespace

// Matching ignores case and surrounding blanks, so " PT-BR " gives the tag "pt" and the file
// video.pt.srt. Anything absent from the table, an empty request included, gives Simplified
// Chinese; the function never reports an unknown language.
TranslationTarget resolveTranslationTarget(std::string_view requested) {
  std::string key = LowerAscii(TrimAscii(requested));
  for (const auto& row : Targets()) {
    if (std::find(row.inputs.begin(), row.inputs.end(), key) != row.inputs.end()) return row.target;
  }
  return {"zh-Hans", "Simplified Chinese", "video.zh-Hans.srt"};
}

namespace {

// True for a line made only of ASCII digits once trimmed. Such a line can also be spoken text, so
// parseSRTEntries drops it only when a timing line follows directly.
bool IsIndexLine(const std::string& line) {
  const std::string t = TrimAscii(line);
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only a line that begins with a time counts here, so cue text that shows an arrow stays text.
bool IsLaterTimingLine(const std::string& line) {
  const std::string t = TrimAscii(line);
  return !t.empty() && t[0] >= '0' && t[0] <= '9' && t.find("-->") != std::string::npos;
}

}  // namespace

// Normalizes the text, cuts it at blank lines, then looks for timing lines inside each block.
// Source index numbers are not kept: an entry's position in the result is its identity for
// batching, the progress file and the final numbering. Cues without text are left out, so later
// cues move up.
std::vector<srtEntry> parseSRTEntries(std::string_view input) {
  std::string text(input);
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  // The order matters. Replacing lone carriage returns first would turn each "\r\n" into two
  // newlines, and every line break would then look like the blank line between cues.
  text = ReplaceAll(ReplaceAll(std::move(text), "\r\n", "\n"), "\r", "\n");
  text = TrimAscii(text);
  std::vector<srtEntry> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\n\n", start);
    if (end == std::string::npos) end = text.size();
    auto lines = SplitLines(TrimAscii(std::string_view(text).substr(start, end - start)));
    // Steps over the two newlines just found. With three or more in a row the next block starts
    // with a newline, which the trim removes; at the end of the text start passes size() and the
    // loop stops.
    start = end + 2;
    if (lines.size() < 2) continue;
    // The first timing line may hold the arrow anywhere, and whatever precedes it in the block,
    // normally the index, is ignored. A block with no arrow yields nothing.
    auto timing = std::find_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.find("-->") != std::string::npos; });
    // A timing line right after a cue's text (no blank line between, as some generated
    // captions write it) starts the next cue; a numeric index just before it is not text.
    while (timing != lines.end()) {
      auto next = std::find_if(timing + 1, lines.end(), IsLaterTimingLine);
      auto text_end = next;
      // For the lines "T1", "Hi", "2", "T2", "Bye", where T1 and T2 are timing lines, next is T2
      // and the "2" before it is cut off, giving "Hi" and "Bye". Without this step the first cue
      // would read "Hi 2".
      if (next != lines.end() && next - 1 != timing && IsIndexLine(*(next - 1))) --text_end;
      std::string joined;
      for (auto it = timing + 1; it != text_end; ++it) {
        std::string piece = TrimAscii(*it);
        // Lines holding only blanks do not split blocks above, so they can turn up here. The
        // remaining lines are joined with one space because each cue must be a single line in the
        // numbered prompt.
        if (piece.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += piece;
      }
      if (!joined.empty()) out.push_back({TrimAscii(*timing), std::move(joined)});
      timing = next;
    }
  }
  return out;
}

std::vector<std::string> parseNumberedTranslations(std::string_view reply, const std::vector<std::string>& lines) {
  std::vector<std::string> result = lines;
  std::vector<std::string> unnumbered;
  bool numbered = false;
  for (const auto& raw : SplitLines(ReplaceAll(std::string(reply), "\r\n", "\n"))) {
    std::string line = TrimAscii(raw);
    if (line.empty() || line.starts_with("```")) continue;
    auto m = NumberedLine(line);
    if (m && m->first >= 1 && m->first <= lines.size()) {
      result[m->first - 1] = m->second;
      numbered = true;
      continue;
    }
    unnumbered.push_back(std::move(line));
  }
  // Unnumbered lines are matched by position only when no usable number was seen and the counts
  // agree. Otherwise they are dropped as commentary.
  if (!numbered && unnumbered.size() == lines.size()) return unnumbered;
  return result;
}


// The strict reader: it returns exactly count non-empty texts in order, or nullopt so that the
// caller can ask again. It accepts a JSON object with "lines", numbered lines from 1 to count, or
// exactly count unnumbered lines. It never fills gaps, because one slipped line would put later
// translations under the wrong times.
std::optional<std::vector<std::string>> parseAlignedTranslations(std::string_view reply, size_t count) {
  std::string text = TrimAscii(ReplaceAll(std::string(reply), "\r\n", "\n"));
  // Structured answers: {"lines": ["...", ...]} with one text per line.
  if (text.starts_with("```")) {
    size_t nl = text.find('\n');
    size_t fence = text.rfind("```");
    // Takes what lies between the first line break and the last fence, which also discards a
    // language tag after the opening fence. If the closing fence is absent the text stays whole,
    // and the line loop below skips the fence line.
    if (nl != std::string::npos && fence != std::string::npos && fence > nl) text = TrimAscii(text.substr(nl + 1, fence - nl - 1));
  }
  if (text.starts_with("{")) {
    auto parsed = ParseJson(text, kMaxJsonDepth, 1 << 20);
    // An object without a "lines" array, or text that only looks like JSON, falls through to the
    // line reader. Once the array is there its verdict is final: a wrong count, a non-string or an
    // empty text rejects the reply.
    if (parsed && parsed->is_object() && parsed->contains("lines") && (*parsed)["lines"].is_array()) {
      const Json& arr = (*parsed)["lines"];
      if (arr.size() != count) return std::nullopt;
      std::vector<std::string> out;
      for (const auto& el : arr) {
        if (!el.is_string()) return std::nullopt;
        std::string t = TrimAscii(el.get<std::string>());
        if (t.empty()) return std::nullopt;
        out.push_back(std::move(t));
      }
      return out;
    }
  }
  std::vector<std::optional<std::string>> slots(count);
  std::vector<std::string> unnumbered;
  size_t numbered = 0;
  for (const auto& raw : SplitLines(text)) {
    std::string line = TrimAscii(raw);
    if (line.empty() || line.starts_with("```")) continue;
    auto m = NumberedLine(line);
    if (!m) {
      unnumbered.push_back(std::move(line));
      continue;
    }
    // Out of range, twice, or out of order: the lines would shift.
    if (m->first != numbered + 1 || m->first > count) return std::nullopt;
    // numbered is both the count so far and the next free slot, which works because the check
    // above forces the order 1, 2, 3. With count 3, "1. a" then "3. c" is refused at the second
    // line, where 2 was expected.
    slots[numbered++] = std::move(m->second);
  }
  if (numbered == 0 && unnumbered.size() == count) return unnumbered;
  // Mixed replies are refused too: an unnumbered line among numbered ones may be the rest of a
  // wrapped translation or commentary, and the two cannot be told apart. Past this check each slot
  // is filled, so the dereference below is valid.
  if (numbered != count || !unnumbered.empty()) return std::nullopt;
  std::vector<std::string> out;
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

namespace {

// Closing quotes and brackets are peeled off first, so a cue ending in .") counts as the end of a
// sentence. The ellipsis character is several bytes long and needs a string comparison.
bool EndsSentence(std::string_view text) {
  std::string t = TrimAscii(text);
  while (!t.empty() && (t.back() == '"' || t.back() == '\'' || t.back() == ')')) t.pop_back();
  if (t.ends_with("…")) return true;
  return !t.empty() && (t.back() == '.' || t.back() == '?' || t.back() == '!');
}

}  // namespace

// Returns half-open ranges that cover all entries in order without gaps. A full batch that would
// stop in mid-sentence is shortened to the last sentence end within its final quarter. The plan
// depends on the entries alone, so a resumed run gets the same batches.
std::vector<std::pair<size_t, size_t>> planBatches(const std::vector<srtEntry>& entries) {
  std::vector<std::pair<size_t, size_t>> out;
  const size_t least = kBatchSize - kBatchSize / 4;
  size_t start = 0;
  while (start < entries.size()) {
    size_t end = std::min(entries.size(), start + kBatchSize);
    if (end < entries.size() && !EndsSentence(entries[end - 1].Text)) {
      // With batches of 20, least is 15. If cue 20 does not end a sentence, e goes from 19 down to
      // 15; when cue 17 ends one, the batch becomes the first 17 cues and the next starts at cue
      // 18. If none does, the full 20 stay together.
      for (size_t e = end - 1; e >= start + least; --e) {
        if (EndsSentence(entries[e - 1].Text)) {
          end = e;
          break;
        }
      }
    }
    out.emplace_back(start, end);
    start = end;
  }
  return out;
}

// Decides from the model name alone. A path prefix is removed first, so "vendor/o3-mini" is judged
// as "o3-mini". The short names must stand alone or be followed by a dash, which keeps "o10" out.
// The answer affects the temperature, the effort field and the timeout.
bool IsReasoningModel(std::string_view model) {
  std::string m = LowerAscii(TrimAscii(model));
  if (size_t slash = m.rfind('/'); slash != std::string::npos) m = m.substr(slash + 1);
  for (std::string_view p : {"o1", "o3", "o4"}) {
    if (m.starts_with(p) && (m.size() == p.size() || m[p.size()] == '-')) return true;
  }
  return (m.starts_with("gpt-5") && m.find("chat") == std::string::npos) || m.find("reasoner") != std::string::npos ||
         m.find("-r1") != std::string::npos || m.starts_with("qwq");
}

// Returns an empty string for anything it cannot read. parseAlignedTranslations then finds no
// lines, so an unreadable success reply is handled as misaligned and asked again rather than
// ending the run.
std::string extractCompletionText(std::string_view protocol, std::string_view body) {
  auto parsed = ParseJson(body);
  if (!parsed || !parsed->is_object()) return "";
  const Json& j = *parsed;
  if (protocol == "anthropic" && j.contains("content") && j["content"].is_array() && !j["content"].empty()) {
    // With extended thinking the first blocks are the model's reasoning.
    for (const auto& block : j["content"]) {
      if (!block.is_object()) continue;
      std::string type = json::GetString(block, "type");
      if (type.empty() || type == "text") return json::GetString(block, "text");
    }
    return "";
  }
  if (j.contains("choices") && j["choices"].is_array() && !j["choices"].empty() && j["choices"][0].is_object()) {
    const Json& first = j["choices"][0];
    if (first.contains("message") && first["message"].is_object()) {
      return json::GetString(first["message"], "content");
    }
  }
  return "";
}

// User-facing texts of a run (the page translates them).
inline constexpr const char* kMsgConnect = "AI 服务连接失败，请检查网络和接口地址";
inline constexpr const char* kMsgTimeout = "AI 服务响应超时";
// Used for local and custom endpoints, whose waiting time comes from the user's settings unless
// the options override it, so the advice to raise it applies to them.
inline constexpr const char* kMsgTimeoutLocal = "AI 服务响应超时，可在 AI 设置中延长本地服务的等待时间";
inline constexpr const char* kMsgRateLimited = "AI 服务限流，请稍后重试或降低并发数";
inline constexpr const char* kMsgUnavailable = "AI 服务暂时不可用，请稍后重试";
inline constexpr const char* kMsgBadEndpoint = "AI 接口地址无效";
inline constexpr const char* kMsgCanceled = "翻译已取消";

// The input of one translatePiece call. The glossary is borrowed and must outlive the call; null
// means none. The context lines go into the prompt but do not count towards the number of lines
// expected back.
struct Manager::Piece {
  std::vector<std::string> lines;
  std::vector<std::string> before;  // context, not translated
  std::vector<std::string> after;
  const std::vector<GlossaryEntry>* glossary = nullptr;
  std::string targetName;
};

// kind starts as kFatal, so an early return in translatePiece needs to set only the error.
// kMisaligned means the exchange worked but the lines did not match, and kRetry means that sending
// the same piece again may help.
struct Manager::PieceResult {
  enum Kind { kOK, kMisaligned, kRetry, kFatal } kind = kFatal;
  std::vector<std::string> lines;  // kOK
  std::string reply;               // kOK, kMisaligned
  Error error;                     // kRetry, kFatal: what the user is told
  std::optional<std::chrono::milliseconds> retryAfter;
};

namespace {

// A provider with no official address can only be reached at one the user supplied, so it gets the
// local timeout and its message as well.
bool IsLocalOrCustom(const ProviderConfig& p) {
  return p.Group == "local" || p.EndpointMode == "custom" || p.OfficialBaseURL.empty();
}

// Providers whose chat-completions endpoint takes "reasoning_effort" for the model.
bool AcceptsReasoningEffort(const ProviderConfig& p) {
  if (p.ID == "gemini") return p.Model.find("2.5") != std::string::npos || IsReasoningModel(p.Model);
  if (p.ID == "openai" || p.ID == "xai" || p.ID == "groq" || p.ID == "openai-compatible") {
    return IsReasoningModel(p.Model) || (p.ID == "xai" && p.Model.find("mini") != std::string::npos);
  }
  return false;
}

// Returns a token count, or 0 for no thinking. Effort values other than "low" and "medium" that
// reach the last line get the largest budget.
int AnthropicThinkingBudget(const ProviderConfig& p) {
  if (p.ReasoningEffort == "off" || p.ReasoningEffort.empty()) return 0;
  if (LowerAscii(p.Model).starts_with("claude-3-")) return 0;  // no extended thinking
  return p.ReasoningEffort == "low" ? 1024 : p.ReasoningEffort == "medium" ? 4096 : 16384;
}

// Swaps each line break or tab for one space, so a glossary term or a server message cannot start
// a new line in the prompt or in an error text.
std::string OneLine(std::string_view s) {
  std::string out;
  for (char c : s) out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  return TrimAscii(out);
}

// Seconds or an HTTP date; nullopt when absent or unreadable.
std::optional<std::chrono::milliseconds> ParseRetryAfter(std::string_view value) {
  std::string v = TrimAscii(value);
  if (v.empty()) return std::nullopt;
  double secs = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), secs);
  // The whole value must be a number: "1.5" gives 1500 ms, while a date stops the number parser
  // early and goes on to strptime. A negative number fails both forms and gives nullopt.
  if (ec == std::errc() && ptr == v.data() + v.size() && secs >= 0) {
    return std::chrono::milliseconds(static_cast<int64_t>(secs * 1000));
  }
  std::tm tm{};
  if (strptime(v.c_str(), "%a, %d %b %Y %H:%M:%S", &tm) == nullptr) return std::nullopt;
  // timegm reads the fields as UTC, as HTTP dates require; mktime would shift the wait by the
  // local time zone. A date already past gives zero instead of a negative wait.
  auto when = std::chrono::system_clock::from_time_t(timegm(&tm));
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - std::chrono::system_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

// Numbers restart at 1 for each piece, whatever the position of its cues in the video, and
// parseAlignedTranslations expects exactly that. The order of the parts also matters: the earlier
// context, the numbered lines and the later context follow the video.
std::string PromptFor(const std::string& targetName, const std::vector<std::string>& lines,
                      const std::vector<std::string>& before, const std::vector<std::string>& after,
                      const std::vector<GlossaryEntry>* glossary) {
  std::string prompt = fmt::format(
      "Translate each numbered English subtitle line below into concise, natural {}.\n"
      "Keep the exact same line numbers (1. ... 2. ...) and output ONLY the translated lines with no extra "
      "commentary.\n",
      targetName);
  if (!before.empty() || !after.empty()) {
    prompt +=
        "Lines starting with \">\" come before or after these lines in the video: they are context only, do not "
        "translate or output them.\n";
  }
  prompt += "Output exactly one line for each numbered line, even when a sentence runs over several lines.\n";
  if (glossary != nullptr && !glossary->empty()) {
    prompt += "Always translate these names and terms as given:\n";
    for (const auto& g : *glossary) prompt += fmt::format("- {} => {}\n", OneLine(g.Term), OneLine(g.Translation));
  }
  prompt += "\n";
  for (const auto& b : before) prompt += fmt::format("> {}\n", b);
  for (size_t i = 0; i < lines.size(); ++i) prompt += fmt::format("{}. {}\n", i + 1, lines[i]);
  for (const auto& a : after) prompt += fmt::format("> {}\n", a);
  return prompt;
}

}  // namespace

// Local and custom endpoints come first, so a reasoning model served there still follows the
// user's setting. Elsewhere a reasoning model, or any effort other than "off", gets the longer of
// the two configured limits.
std::chrono::milliseconds Manager::translationTimeout(const ProviderConfig& provider) {
  if (IsLocalOrCustom(provider)) {
    if (options_.local_timeout.count() > 0) return options_.local_timeout;
    return std::chrono::seconds(GetTranslationSettings().LocalTimeoutSec);
  }
  if (IsReasoningModel(provider.Model) || (provider.ReasoningEffort != "off" && !provider.ReasoningEffort.empty())) {
    return std::max(options_.exchange_timeout, options_.reasoning_timeout);
  }
  return options_.exchange_timeout;
}

// Builds one request, sends it to the candidate addresses in turn and sorts the outcome into a
// PieceResult. It does not wait or resend by itself: backoff, repeated questions and splitting
// belong to the worker in TranslateVideoSubtitles. It takes no lock, so workers can run it side by
// side.
Manager::PieceResult Manager::translatePiece(const Context::Ptr& ctx, const ProviderConfig& provider,
                                             const Piece& piece) {
  PieceResult result;
  std::string base = EffectiveBaseURL(provider);
  std::string prompt = PromptFor(piece.targetName, piece.lines, piece.before, piece.after, piece.glossary);
  const bool reasoning = IsReasoningModel(provider.Model);
  const bool effort = !provider.ReasoningEffort.empty() && provider.ReasoningEffort != "off";

  std::string path;
  Json body;
  if (provider.Protocol == "anthropic") {
    path = "/messages";
    int budget = AnthropicThinkingBudget(provider);
    body = Json{{"model", provider.Model},
                {"max_tokens", 4096 + budget},
                {"messages", Json::array({{{"role", "user"}, {"content", prompt}}})}};
    if (budget > 0) body["thinking"] = Json{{"type", "enabled"}, {"budget_tokens", budget}};
  } else {
    path = "/chat/completions";
    body = Json{{"model", provider.Model},
                {"messages",
                 Json::array({{{"role", "system"},
                               {"content", fmt::format("You are a professional English-to-{} subtitle translator.",
                                                       piece.targetName)}},
                              {{"role", "user"}, {"content", prompt}}})}};
    // Reasoning models refuse a temperature.
    if (!reasoning) body["temperature"] = 0.2;
    if (effort && provider.ID == "openrouter") {
      body["reasoning"] = Json{{"effort", provider.ReasoningEffort}};
    } else if (effort && AcceptsReasoningEffort(provider)) {
      body["reasoning_effort"] = provider.ReasoningEffort;
    }
    if (provider.ID == "openai" && provider.EndpointMode != "custom") {
      // The official endpoint can hold the answer to a list of strings (its
      // strict mode takes no item counts: the count is checked here).
      Json schema = {{"type", "object"},
                     {"properties",
                      {{"lines", {{"type", "array"}, {"items", {{"type", "string"}}}}}}},
                     {"required", Json::array({"lines"})},
                     {"additionalProperties", false}};
      body["response_format"] = {{"type", "json_schema"},
                                 {"json_schema", {{"name", "subtitle_lines"}, {"strict", true}, {"schema", schema}}}};
    }
  }
  std::string payload = DumpJson(body);
  auto headers = applyProviderHeaders(provider, true);
  auto candidates = buildCandidateEndpoints(base, path);
  const auto timeout = translationTimeout(provider);
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!ValidEndpointURL(candidates[i])) {
      log::Warnf("ai translate: invalid endpoint URL {}", QuoteText(candidates[i]));
      result.error = Error(kMsgBadEndpoint);
      return result;
    }
    auto answer = exchange(ctx, "POST", candidates[i], headers, payload, 1 << 20, timeout);
    if (!answer) {
      // Checked before the error kind, so that a cancelled run is not reported as a connection
      // failure and retried. The kind stays kFatal, and the worker recognizes the cancelled error
      // and does not record it as the cause of failure.
      if (ctx->Done()) {
        result.error = Error::Canceled();
        return result;
      }
      const bool timedOut = answer.error().Is(ErrorKind::kDeadlineExceeded);
      log::Warnf("ai translate: {}", answer.error().message());
      result.kind = PieceResult::kRetry;
      result.error = Error(timedOut ? (IsLocalOrCustom(provider) ? kMsgTimeoutLocal : kMsgTimeout) : kMsgConnect);
      return result;
    }
    // A 404 may only mean that this form of the address is wrong, so the next candidate is tried.
    // On the last candidate it falls through and is reported as a fatal HTTP error.
    if (answer->status == 404 && i + 1 < candidates.size()) continue;
    if (answer->status >= 200 && answer->status <= 299) {
      result.reply = extractCompletionText(provider.Protocol, answer->body);
      if (auto aligned = parseAlignedTranslations(result.reply, piece.lines.size())) {
        result.kind = PieceResult::kOK;
        result.lines = std::move(*aligned);
      } else {
        result.kind = PieceResult::kMisaligned;
      }
      return result;
    }
    result.retryAfter = ParseRetryAfter(answer->retryAfter);
    // Rate limits, request timeouts and server errors can pass, so they are worth sending again.
    // Other statuses, such as a refused key or an unknown model, would give the same answer each
    // time and end the run.
    if (answer->status == 429 || answer->status == 408 || answer->status >= 500) {
      log::Warnf("ai translate: HTTP {}", answer->status);
      result.kind = PieceResult::kRetry;
      result.error = Error(answer->status == 429 ? kMsgRateLimited : kMsgUnavailable);
      return result;
    }
    std::string msg = OneLine(extractAPIErrorMessage(answer->body));
    // A body that starts with "<" is most likely an HTML error page, so the status number is shown
    // instead.
    if (msg.starts_with("<") || msg.empty()) {
      result.error = Error(fmt::format("HTTP {}", answer->status));
    } else {
      if (msg.size() > 300) msg = msg.substr(0, 300) + "…";
      result.error = Error(fmt::format("AI 翻译失败: {}", msg));
    }
    return result;
  }
  result.error = Error("AI 翻译请求失败");
  return result;
}

// A single attempt without glossary, neighbouring lines or retries. Unlike the full run it accepts
// a misaligned reply, and lines that could not be matched come back in the source language.
// batch_limit bounds the whole call, all candidate addresses included.
Result<std::vector<std::string>> Manager::translateBatch(const Context::Ptr& ctx, const ProviderConfig& provider,
                                                         const std::vector<std::string>& lines,
                                                         const std::string& targetName) {
  Piece piece;
  piece.lines = lines;
  piece.targetName = targetName;
  auto limited = Context::WithTimeout(ctx ? ctx : Context::Background(), options_.batch_limit);
  PieceResult r = translatePiece(limited, provider, piece);
  switch (r.kind) {
    case PieceResult::kOK:
      return r.lines;
    case PieceResult::kMisaligned:
      return parseNumberedTranslations(r.reply, lines);
    default:
      return Fail(std::move(r.error));
  }
}

Json ToJson(const TranslationSettings& s) {
  Json g = Json::array();
  for (const auto& e : s.Glossary) g.push_back(Json{{"term", e.Term}, {"translation", e.Translation}});
  return Json{{"localTimeoutSec", s.LocalTimeoutSec}, {"glossary", g}};
}

namespace {

// The common filter for glossaries from requests, from callers and from the store. Bad entries are
// skipped rather than failing the list, and reading stops at kMaxGlossaryEntries. Lengths are in
// bytes, so a limit of 200 holds fewer characters of non-Latin text. Duplicate terms are kept.
std::vector<GlossaryEntry> CleanGlossary(const Json& arr) {
  std::vector<GlossaryEntry> out;
  if (!arr.is_array()) return out;
  for (const auto& el : arr) {
    if (!el.is_object()) continue;
    std::string term = OneLine(json::GetString(el, "term"));
    std::string tr = OneLine(json::GetString(el, "translation"));
    if (term.empty() || term.size() > 200 || tr.size() > 200) continue;
    out.push_back({std::move(term), std::move(tr)});
    if (out.size() == kMaxGlossaryEntries) break;
  }
  return out;
}

}  // namespace

// Only a wrong overall shape is an error. A null glossary counts as an empty one, a timeout of
// zero or less takes the default, and other timeouts are cut to whole seconds and moved into the
// allowed range.
Result<TranslationSettings> TranslationSettingsFromJson(const Json& j) {
  if (!j.is_object()) return Fail("invalid arguments");
  if (j.contains("glossary") && !j["glossary"].is_array() && !j["glossary"].is_null()) return Fail("invalid arguments");
  TranslationSettings s;
  double t = json::GetDouble(j, "localTimeoutSec");
  s.LocalTimeoutSec = t <= 0 ? kDefaultLocalTimeoutSec
                             : std::clamp(static_cast<int>(t), kMinLocalTimeoutSec, kMaxLocalTimeoutSec);
  if (j.contains("glossary")) s.Glossary = CleanGlossary(j["glossary"]);
  return s;
}

// Never fails: a setting that is absent or unreadable leaves the default in place. The timeout
// must be a whole positive number, so a stored "60s" is ignored rather than read as 60.
TranslationSettings Manager::GetTranslationSettings() {
  TranslationSettings s;
  if (auto raw = store_.GetSetting(library::kSettingAITimeout); raw) {
    int v = 0;
    std::string t = TrimAscii(*raw);
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec == std::errc() && ptr == t.data() + t.size() && v > 0) {
      s.LocalTimeoutSec = std::clamp(v, kMinLocalTimeoutSec, kMaxLocalTimeoutSec);
    }
  }
  if (auto raw = store_.GetSetting(library::kSettingAIGlossary); raw && !TrimAscii(*raw).empty()) {
    if (auto parsed = ParseJson(*raw, kMaxJsonDepth, 1 << 20)) s.Glossary = CleanGlossary(*parsed);
  }
  return s;
}

// The glossary goes through JSON so that CleanGlossary applies the same rules here as on reading.
// The returned settings are the cleaned ones, which may differ from the input.
Result<TranslationSettings> Manager::SaveTranslationSettings(const TranslationSettings& in) {
  TranslationSettings s;
  s.LocalTimeoutSec = std::clamp(in.LocalTimeoutSec, kMinLocalTimeoutSec, kMaxLocalTimeoutSec);
  Json g = Json::array();
  for (const auto& e : in.Glossary) g.push_back(Json{{"term", e.Term}, {"translation", e.Translation}});
  s.Glossary = CleanGlossary(g);
  Json clean = Json::array();
  for (const auto& e : s.Glossary) clean.push_back(Json{{"term", e.Term}, {"translation", e.Translation}});
  LR_TRY(store_.SetSetting(library::kSettingAITimeout, std::to_string(s.LocalTimeoutSec)));
  LR_TRY(store_.SetSetting(library::kSettingAIGlossary, DumpJson(clean)));
  return s;
}

Json ToJson(const TranslateProgress& p) {
  Json j{{"videoId", p.VideoID}, {"target", p.Target},         {"stage", p.Stage},
         {"done", p.Done},       {"total", p.Total},           {"lines", p.Lines},
         {"translated", p.Translated}, {"missing", p.Missing}, {"percent", p.Percent}};
  json::SetIfNotEmpty(j, "error", p.Error);
  return j;
}

// Cancels the running translation of this video and those queued behind it. The contexts are
// copied so that Cancel, which can run callbacks, is called without runs_mu_ held. The notice
// spares queued runs the rest of their polling interval. Returns false when nothing was
// registered.
bool Manager::CancelTranslation(const std::string& videoID) {
  std::vector<Context::Ptr> contexts;
  {
    std::lock_guard lock(runs_mu_);
    auto it = runs_.find(videoID);
    if (it == runs_.end()) return false;
    contexts = it->second.contexts;
  }
  for (auto& c : contexts) c->Cancel();
  runs_cv_.notify_all();
  return !contexts.empty();
}

namespace {

// Lines already translated for this source and target, by cue index.
struct ProgressFile {
  std::filesystem::path path;
  std::string key;  // digest of the source texts and the target
  std::map<size_t, std::string> lines;

  void Load() {
    auto text = fs::ReadFile(path, 64 << 20);
    if (!text) return;
    auto parsed = ParseJson(*text, kMaxJsonDepth, 64 << 20);
    if (!parsed || !parsed->is_object() || json::GetString(*parsed, "key") != key) return;
    if (!parsed->contains("lines") || !(*parsed)["lines"].is_object()) return;
    for (const auto& [k, v] : (*parsed)["lines"].items()) {
      size_t i = 0;
      auto [ptr, ec] = std::from_chars(k.data(), k.data() + k.size(), i);
      // Keys that are not entirely a number and values that are not strings are skipped one by
      // one, and the rest of the file still counts.
      if (ec == std::errc() && ptr == k.data() + k.size() && v.is_string()) lines[i] = v.get<std::string>();
    }
  }
  void Save() const {
    Json l = Json::object();
    for (const auto& [i, t] : lines) l[std::to_string(i)] = t;
    // A failed write is only logged: the run goes on with the translations in memory and loses
    // just the ability to resume from them.
    if (auto st = fs::WriteFileAtomic(path, DumpJson(Json{{"key", key}, {"lines", l}}), 0644); !st) {
      log::Warnf("ai translate: save progress: {}", st.error().message());
    }
  }
  void Remove() const {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

}  // namespace

Result<library::VideoItem> Manager::TranslateVideoSubtitles(const Context::Ptr& ctx_in, const std::string& videoID,
                                                            const std::string& targetLang,
                                                            const TranslateProgressFn& progress) {
  // A child context, so CancelTranslation can stop this run without touching the caller's context.
  // The clean-up after the workers relies on that difference to tell a user's cancel from a
  // shutdown.
  Context::Ptr ctx = Context::WithCancel(ctx_in ? ctx_in : Context::Background());
  TranslationTarget target = resolveTranslationTarget(targetLang);
  auto provider = ActiveProvider();
  if (!provider) return Fail(provider.error());
  auto found = store_.GetVideo(videoID);
  if (!found) return Fail(found.error());
  if (!found->has_value()) return Fail("未找到该本地视频");

  // One run per video at a time; a later one waits and says so.
  {
    std::unique_lock lock(runs_mu_);
    Runs& r = runs_[videoID];
    r.contexts.push_back(ctx);
    if (r.busy && progress) {
      TranslateProgress q;
      q.VideoID = videoID;
      q.Target = target.Tag;
      q.Stage = "queued";
      progress(q);
    }
    while (runs_[videoID].busy && !ctx->Done()) runs_cv_.wait_for(lock, std::chrono::milliseconds(100));
    if (!ctx->Done()) runs_[videoID].busy = true;
  }
  bool owns = !ctx->Done();
  // A destructor does this so that each return below takes the run off the list. The map entry
  // goes when its last context leaves, and the notice lets the next queued run check its turn.
  struct Leave {
    Manager* m;
    const std::string& id;
    Context::Ptr ctx;
    bool owns;
    ~Leave() {
      std::lock_guard lock(m->runs_mu_);
      auto it = m->runs_.find(id);
      if (it == m->runs_.end()) return;
      std::erase(it->second.contexts, ctx);
      if (owns) it->second.busy = false;
      if (it->second.contexts.empty()) m->runs_.erase(it);
      m->runs_cv_.notify_all();
    }
  } leave{this, videoID, ctx, owns};

  TranslateProgress report;
  report.VideoID = videoID;
  report.Target = target.Tag;
  // Missing lines count as settled in the percentage, so a run with gaps still reaches 100. With
  // 40 lines, 18 translated and 2 missing give 50.
  auto send = [&](const char* stage, std::string error = {}) {
    report.Stage = stage;
    report.Error = std::move(error);
    report.Percent = report.Lines > 0 ? 100.0 * (report.Translated + report.Missing) / report.Lines : 0;
    if (progress) progress(report);
  };
  if (!owns) {
    send("canceled");
    return Fail(Error(kMsgCanceled, ErrorKind::kCanceled));
  }

  // Read again: the run that went before may have changed the record.
  found = store_.GetVideo(videoID);
  if (!found) return Fail(found.error());
  if (!found->has_value()) return Fail("未找到该本地视频");
  library::VideoItem video = std::move(**found);

  std::filesystem::path folder = video.FolderPath;
  if (folder.empty() && !video.MediaPath.empty()) folder = std::filesystem::path(video.MediaPath).parent_path();
  std::filesystem::path source;
  // The first English track with a path wins. The fallback to video.en.srt requires a file that is
  // not empty.
  for (const auto& t : video.Subtitles) {
    if (t.Language == "en" && !t.Path.empty()) {
      source = t.Path;
      break;
    }
  }
  if (source.empty() && !folder.empty() && fs::FileSize(folder / "video.en.srt") > 0) source = folder / "video.en.srt";
  if (source.empty()) return Fail("当前视频暂无英文字幕，请先通过语音识别生成英文字幕");

  auto text = fs::ReadFile(source, 64 << 20);
  if (!text) return Wrap("read english subtitles", text.error());
  auto entries = parseSRTEntries(*text);
  if (entries.empty()) return Fail("英文字幕内容为空");

  // Read once, after any wait in the queue, so the run uses one glossary throughout and picks up
  // changes saved while it was waiting. The pieces point into this object, which outlives the
  // workers.
  const TranslationSettings settings = GetTranslationSettings();
  ProgressFile saved;
  saved.path = folder / ("." + target.FileName + ".progress.json");
  {
    // The model is part of the digest, so switching models starts afresh instead of mixing two
    // models in one track. Cue times are not, so a source that was only retimed keeps its finished
    // lines.
    std::string all = target.Tag + "\n" + provider->Model + "\n";
    for (const auto& e : entries) all += e.Text + "\n";
    saved.key = crypto::Sha256Hex(all);
  }
  saved.Load();

  const auto batches = planBatches(entries);
  std::vector<std::optional<std::string>> translated(entries.size());
  for (const auto& [i, t] : saved.lines) {
    if (i < entries.size()) translated[i] = t;
  }
  std::vector<bool> given_up(entries.size(), false);

  // Work items: runs of untranslated cues inside each batch. A piece that
  // fails to line up is asked again, then halved; one that fails to arrive
  // waits (freeing its place) and is sent again.
  struct Item {
    size_t start, end;
    int attempts = 0;
    int realigns = 0;
    std::chrono::steady_clock::time_point ready{};
  };
  std::deque<Item> queue;
  for (const auto& [bs, be] : batches) {
    // With a batch of cues 0 to 19 where 5 to 7 are already translated, this queues [0, 5) and [8,
    // 20). A fully translated batch adds nothing. Pieces never cross a batch border.
    for (size_t i = bs; i < be;) {
      if (translated[i]) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < be && !translated[j]) ++j;
      queue.push_back({i, j});
      i = j;
    }
  }
  report.Total = static_cast<int>(batches.size());
  report.Lines = static_cast<int>(entries.size());
  // Recounts from translated and given_up each time, so splits and retries cannot throw the
  // figures off. A batch is done when each of its cues is either translated or given up. Once the
  // workers run, it must be called with mu held.
  auto countDone = [&] {
    int done = 0, ok = 0, missing = 0;
    for (const auto& [bs, be] : batches) {
      bool all = true;
      for (size_t i = bs; i < be; ++i) {
        if (translated[i]) ++ok;
        else if (given_up[i]) ++missing;
        else all = false;
      }
      if (all) ++done;
    }
    report.Done = done;
    report.Translated = ok;
    report.Missing = missing;
  };
  countDone();
  send("translating");

  std::mutex mu;
  std::condition_variable cv;
  size_t in_flight = 0;
  std::optional<Error> fatal;
  // Wakes workers that sit in a wait, possibly a long backoff, when the run is cancelled. Taking
  // mu means a worker that has just checked the context is already waiting when the notice goes
  // out.
  auto wake = ctx->OnCancel([&] {
    std::lock_guard lock(mu);
    cv.notify_all();
  });
  std::mt19937 rng(std::random_device{}());
  // There are never more threads than queued pieces, and always at least one. If every cue came
  // from the progress file, that one worker finds an empty queue, returns, and the track is
  // written without a request.
  const size_t workers =
      std::min<size_t>(static_cast<size_t>(std::clamp(provider->MaxConcurrency, 1, 10)), std::max<size_t>(1, queue.size()));

  auto contextOf = [&](size_t start, size_t end, std::vector<std::string>& before, std::vector<std::string>& after) {
    size_t n = options_.context_lines;
    for (size_t i = start >= n ? start - n : 0; i < start; ++i) before.push_back(entries[i].Text);
    for (size_t i = end; i < std::min(entries.size(), end + n); ++i) after.push_back(entries[i].Text);
  };

  // Each worker takes a piece under mu, translates it with mu released, then takes mu again to
  // record the result. queue, in_flight, fatal, translated, given_up, saved, report and rng are
  // touched only while it is held. After a fatal error workers take no new pieces, but exchanges
  // already under way are finished and their good lines kept.
  auto worker = [&] {
    std::unique_lock lock(mu);
    for (;;) {
      if (ctx->Done() || fatal) return;
      if (queue.empty()) {
        // An empty queue is not the end while other pieces are in flight, because a misaligned or
        // failed one puts work back. Only with none in flight can no more work appear.
        if (in_flight == 0) return;
        cv.wait(lock);
        continue;
      }
      // A retry whose wait is over goes first (so retries do not pile up at
      // the end), else the next batch; retries waiting out a backoff hold no place.
      auto now = std::chrono::steady_clock::now();
      auto best = std::find_if(queue.begin(), queue.end(),
                               [&](const Item& i) { return i.attempts > 0 && i.ready <= now; });
      if (best == queue.end()) {
        // New pieces have the default ready time, earlier than any real one, so they come before
        // waiting retries. Among equals the first in the queue wins, which keeps video order and
        // lets pieces pushed to the front go next.
        best = std::min_element(queue.begin(), queue.end(),
                                [](const Item& a, const Item& b) { return a.ready < b.ready; });
      }
      if (best->ready > now) {
        const auto until = best->ready;  // the queue may change while waiting
        cv.wait_until(lock, until);
        continue;
      }
      Item item = *best;
      queue.erase(best);
      ++in_flight;
      lock.unlock();

      Piece piece;
      for (size_t i = item.start; i < item.end; ++i) piece.lines.push_back(entries[i].Text);
      if (options_.context_lines > 0) contextOf(item.start, item.end, piece.before, piece.after);
      piece.glossary = &settings.Glossary;
      piece.targetName = target.Name;
      PieceResult r = translatePiece(ctx, *provider, piece);

      lock.lock();
      // Lowered in the same locked section that puts work back, so no other worker can see an
      // empty queue and nothing in flight while a retry is about to be added.
      --in_flight;
      switch (r.kind) {
        case PieceResult::kOK:
          for (size_t i = item.start; i < item.end; ++i) {
            translated[i] = r.lines[i - item.start];
            saved.lines[i] = r.lines[i - item.start];
          }
          // Saved after each good piece, still under mu, so writes of the one progress file do not
          // overlap and a stop loses only the pieces in flight.
          saved.Save();
          break;
        case PieceResult::kMisaligned:
          // The first mismatch repeats the whole piece with realigns at 1, and the second splits
          // it. Each half starts at 0 again and so gets its own second chance, down to single
          // cues, which are given up after two mismatches.
          if (item.realigns == 0) {
            queue.push_front({item.start, item.end, 0, 1});
          } else if (item.end - item.start > 1) {
            // For cues [10, 15) mid is 12, giving [10, 12) and [12, 15). The later half is pushed
            // first so that the earlier one ends up at the front.
            size_t mid = item.start + (item.end - item.start) / 2;
            queue.push_front({mid, item.end, 0, 0});
            queue.push_front({item.start, mid, 0, 0});
          } else {
            log::Warnf("ai translate: line {} of {} did not come back in line", item.start + 1, videoID);
            given_up[item.start] = true;
          }
          break;
        case PieceResult::kRetry:
          // attempts counts failures before this one, so with a maximum of 5 the fifth failure
          // ends the run. A server asking for a longer wait than the cap ends it at once, since
          // sending earlier would likely be refused again.
          if (item.attempts + 1 >= options_.max_attempts ||
              (r.retryAfter && *r.retryAfter > options_.retry_after_cap)) {
            if (!fatal) fatal = std::move(r.error);
          } else {
            // The wait doubles with each failure: with a base of 1 s, attempts of 2 gives 4 s,
            // which the jitter turns into 2 to 4 s so that workers do not all return together. The
            // shift is bounded at 16 to keep the product from overflowing. A server's Retry-After
            // can lengthen the delay but not shorten it.
            auto wait = options_.retry_base * (1LL << std::min(item.attempts, 16));
            wait = std::min<std::chrono::milliseconds>(wait, options_.retry_cap);
            std::uniform_real_distribution<double> jitter(0.5, 1.0);
            auto delay = std::chrono::milliseconds(static_cast<int64_t>(wait.count() * jitter(rng)));
            if (r.retryAfter) delay = std::max(delay, *r.retryAfter);
            queue.push_back({item.start, item.end, item.attempts + 1, item.realigns,
                             std::chrono::steady_clock::now() + delay});
          }
          break;
        case PieceResult::kFatal:
          // Only the first fatal error is kept, since it is the one reported. Cancellation is left
          // to the context check after the workers have ended.
          if (!r.error.IsCanceled() && !fatal) fatal = std::move(r.error);
          break;
      }
      if (r.kind == PieceResult::kOK || r.kind == PieceResult::kMisaligned) {
        countDone();
        // Sent with mu held, so progress calls from different workers arrive one at a time, and a
        // slow callback delays them all.
        send("translating");
      }
      cv.notify_all();
    }
  };
  {
    // Leaving this block joins the threads, so the code after it reads the shared state without
    // mu.
    std::vector<std::jthread> pool;
    for (size_t w = 0; w < workers; ++w) pool.emplace_back(worker);
  }

  if (ctx->Done()) {
    // Cancelled by the user: nothing written, and nothing kept for a later
    // run. A caller's context that ended (the app shutting down) keeps the
    // finished batches for the next start.
    if (!ctx_in || !ctx_in->Done()) saved.Remove();
    send("canceled");
    return Fail(Error(kMsgCanceled, ErrorKind::kCanceled));
  }
  if (fatal) {
    send("failed", fatal->message());
    return Fail(std::move(*fatal));
  }

  // Replies that came back but gave nothing in another language (echoes,
  // commentary, empty text) must not pass for a translation.
  bool anyTranslated = false;
  int missing = 0;
  std::string output;
  for (size_t i = 0; i < entries.size(); ++i) {
    // An uncertain cue always falls back to its English text. One with no translation counts as
    // missing, while one whose translation is blank after trimming does not.
    std::string line = translated[i] ? TrimAscii(*translated[i]) : std::string();
    if (!translated[i]) ++missing;
    if (line.empty()) line = entries[i].Text;
    if (line != entries[i].Text) anyTranslated = true;
    // Each cue ends with a newline, and this extra one before the next makes the blank line SRT
    // needs between cues. Numbers are assigned afresh from 1, and the timing lines are those of
    // the source.
    if (i > 0) output += '\n';
    output += fmt::format("{}\n{}\n{}\n", i + 1, entries[i].TimeLine, line);
  }
  if (!anyTranslated) {
    saved.Remove();  // echoes are no progress to resume from
    send("failed", "AI 未返回可用的翻译内容");
    return Fail("AI 未返回可用的翻译内容");
  }

  std::filesystem::path outPath = folder / target.FileName;
  if (auto st = fs::WriteFileAtomic(outPath, output, 0644); !st) {
    send("failed", st.error().message());
    return Wrap(fmt::format("write {}", target.FileName), st.error());
  }
  std::vector<library::SubtitleTrack> tracks;
  for (const auto& t : video.Subtitles) {
    // An earlier track of the same language is dropped, whatever the case of its tag, so repeating
    // a translation replaces the track instead of adding a second one. The file is written first,
    // so the record does not point to one that could not be created.
    if (LowerAscii(t.Language) != LowerAscii(target.Tag)) tracks.push_back(t);
  }
  tracks.push_back({target.Tag, target.FileName, outPath.string(), "srt", true});
  video.Subtitles = std::move(tracks);
  auto upserted = store_.UpsertVideo(std::move(video));
  if (!upserted) {
    send("failed", upserted.error().message());
    return Fail(upserted.error());
  }
  if (missing > 0) {
    // The track stands with those lines in English; the progress file stays
    // so that a retry asks only for them.
    report.Missing = missing;
    std::string msg = fmt::format("ai_translation_incomplete: {}/{}", missing, entries.size());
    send("incomplete", msg);
    // Returned as an error although the file and the record are already saved; the tag lets
    // callers tell this partial result from a real failure.
    return Fail(Error::Tagged(kErrTranslationIncomplete, msg));
  }
  saved.Remove();
  send("ready");
  // Read back so that the caller gets the record as the store now holds it; the local copy was
  // moved away above.
  auto fresh = store_.GetVideo(videoID);
  if (!fresh) return Fail(fresh.error());
  if (!fresh->has_value()) return Fail("未找到该本地视频");
  return std::move(**fresh);
}

}  // namespace lumaread::ai
