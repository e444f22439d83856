// Subtitle translation: the English track cut into batches of 20 cues, each
// batch sent to the active provider, the answers put back under the original
// timings and written as a new track beside the video.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <thread>

#include "ai/internal.h"
#include "ai/manager.h"
#include "core/fs.h"
#include "core/text.h"

namespace lumaread::ai {

namespace {

// The inputs must be written in lower case, because resolveTranslationTarget lowers the request
// before it compares. An input with a capital letter would not match any request.
struct TargetRow {
  std::vector<std::string_view> inputs;
  TranslationTarget target;
};

// Built on the first call and shared afterwards. Simplified Chinese has no row, since it is what
// resolveTranslationTarget returns when nothing here matches.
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

// The loop runs while start <= text.size(), so a trailing newline yields a last empty line: "a\n"
// gives "a" and "". Empty text gives one empty line, not an empty list.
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
// not replaced again. The searched text must not be empty: find would then match at every position
// and the loop would not end.
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

// Compares plain bytes, which keeps the result free of the locale and lets the bytes of UTF-8 text
// pass as non-space.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// "12. text", "12) text", "12] text", "12: text" or "12：text": the number and
// the text; nullopt for any other line.
std::optional<std::pair<size_t, std::string>> NumberedLine(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && IsSpace(line[i])) ++i;
  size_t digits = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == digits) return std::nullopt;
  size_t n = 0;
  auto [ptr, ec] = std::from_chars(line.data() + digits, line.data() + i, n);
  // Zero lies outside the 1-based range that parseNumberedTranslations accepts, so such a line
  // ends up among the unnumbered ones.
  if (ec != std::errc()) n = 0;  // too large to be a cue number
  std::string_view rest = line.substr(i);
  // The full-width colon takes several bytes in UTF-8, so it is matched as a prefix and not
  // through rest[0] like the ASCII separators.
  if (rest.starts_with("：")) {
    rest.remove_prefix(std::string_view("：").size());
  } else if (!rest.empty() && (rest[0] == '.' || rest[0] == ')' || rest[0] == ']' || rest[0] == ':')) {
    rest.remove_prefix(1);
  } else {
    return std::nullopt;
  }
  // A number with nothing after it, such as "2.", does not count as an answer, so it cannot
  // overwrite the English line with empty text.
  std::string text = TrimAscii(rest);
  if (text.empty()) return std::nullopt;
  return std::pair{n, std::move(text)};
}

}  // namespace

// Matching ignores case and outer white space: " Traditional Chinese " becomes "traditional
// chinese" and finds the zh-Hant row. A request that matches no row, the empty string and "en"
// included, falls through to Simplified Chinese, so the function has no failure result.
TranslationTarget resolveTranslationTarget(std::string_view requested) {
  std::string key = LowerAscii(TrimAscii(requested));
  for (const auto& row : Targets()) {
    if (std::find(row.inputs.begin(), row.inputs.end(), key) != row.inputs.end()) return row.target;
  }
  return {"zh-Hans", "Simplified Chinese", "video.zh-Hans.srt"};
}

namespace {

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

// Normalises line ends, cuts the text at blank lines, then walks the timing lines inside each
// block. Blocks without a timing line or without text add nothing, so the entries can be fewer
// than the blocks and each entry has non-empty, single-line text.
std::vector<srtEntry> parseSRTEntries(std::string_view input) {
  std::string text(input);
  // The mark is not white space to the trim below. Left in, it would become part of the first
  // timing line when the file starts without an index.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  // CRLF has to go first. Turning lone CRs into newlines before that would make each CRLF two
  // newlines, a blank line, and split every line into its own block.
  text = ReplaceAll(ReplaceAll(std::move(text), "\r\n", "\n"), "\r", "\n");
  text = TrimAscii(text);
  std::vector<srtEntry> out;
  size_t start = 0;
  while (start < text.size()) {
    // With three newlines in a row the next block starts with the third one, which TrimAscii
    // removes, so extra blank lines do no harm.
    size_t end = text.find("\n\n", start);
    if (end == std::string::npos) end = text.size();
    auto lines = SplitLines(TrimAscii(std::string_view(text).substr(start, end - start)));
    start = end + 2;
    if (lines.size() < 2) continue;
    // Lines ahead of the first timing line, usually the index, are dropped.
    auto timing = std::find_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.find("-->") != std::string::npos; });
    // A timing line right after a cue's text (no blank line between, as some generated
    // captions write it) starts the next cue; a numeric index just before it is not text.
    while (timing != lines.end()) {
      auto next = std::find_if(timing + 1, lines.end(), IsLaterTimingLine);
      auto text_end = next;
      // For "one", "2", timing line, text_end steps back onto "2" and the cue text is just "one".
      // The next - 1 != timing test keeps text_end from moving before timing + 1, where the
      // joining loop begins.
      if (next != lines.end() && next - 1 != timing && IsIndexLine(*(next - 1))) --text_end;
      std::string joined;
      for (auto it = timing + 1; it != text_end; ++it) {
        std::string piece = TrimAscii(*it);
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

// Starts from the English lines and overwrites those the reply answers, so a missed number keeps
// its source text. The result has as many elements as lines on both return paths, which lets the
// caller index it by position.
std::vector<std::string> parseNumberedTranslations(std::string_view reply, const std::vector<std::string>& lines) {
  std::vector<std::string> result = lines;
  std::vector<std::string> unnumbered;
  bool numbered = false;
  for (const auto& raw : SplitLines(ReplaceAll(std::string(reply), "\r\n", "\n"))) {
    std::string line = TrimAscii(raw);
    if (line.empty() || line.starts_with("```")) continue;
    auto m = NumberedLine(line);
    // The range check guards the index below. When a number appears twice, the later line wins.
    if (m && m->first >= 1 && m->first <= lines.size()) {
      result[m->first - 1] = m->second;
      numbered = true;
      continue;
    }
    unnumbered.push_back(std::move(line));
  }
  // Position is trusted only if no line had a usable number and the counts agree. Two bare lines
  // for three cues could belong to any of them, so the English stays.
  if (!numbered && unnumbered.size() == lines.size()) return unnumbered;
  return result;
}

// Gives an empty string for bodies that are not JSON or lack the expected shape. An empty reply
// then leaves the batch in English, so a malformed 2xx answer is no error at this level. An
// anthropic body without usable content still gets the choices lookup.
std::string extractCompletionText(std::string_view protocol, std::string_view body) {
  auto parsed = ParseJson(body);
  if (!parsed || !parsed->is_object()) return "";
  const Json& j = *parsed;
  if (protocol == "anthropic" && j.contains("content") && j["content"].is_array() && !j["content"].empty() &&
      j["content"][0].is_object()) {
    return json::GetString(j["content"][0], "text");
  }
  if (j.contains("choices") && j["choices"].is_array() && !j["choices"].empty() && j["choices"][0].is_object()) {
    const Json& first = j["choices"][0];
    if (first.contains("message") && first["message"].is_object()) {
      return json::GetString(first["message"], "content");
    }
  }
  return "";
}

// Sends one batch and returns one line per input line. Numbering restarts at 1 in each batch,
// matching the range parseNumberedTranslations checks.
Result<std::vector<std::string>> Manager::translateBatch(const Context::Ptr& ctx, const ProviderConfig& provider,
                                                         const std::vector<std::string>& lines,
                                                         const std::string& targetName) {
  std::string base = EffectiveBaseURL(provider);
  std::string prompt = fmt::format(
      "Translate each numbered English subtitle line below into concise, natural {}.\n"
      "Keep the exact same line numbers (1. ... 2. ...) and output ONLY the translated lines with no extra "
      "commentary.\n\n",
      targetName);
  for (size_t i = 0; i < lines.size(); ++i) prompt += fmt::format("{}. {}\n", i + 1, lines[i]);

  std::string path;
  Json body;
  if (provider.Protocol == "anthropic") {
    path = "/messages";
    body = Json{{"model", provider.Model},
                {"max_tokens", 4096},
                {"messages", Json::array({{{"role", "user"}, {"content", prompt}}})}};
  } else {
    path = "/chat/completions";
    body = Json{{"model", provider.Model},
                {"temperature", 0.2},
                {"messages",
                 Json::array({{{"role", "system"},
                               {"content", fmt::format("You are a professional English-to-{} subtitle translator.",
                                                       targetName)}},
                              {{"role", "user"}, {"content", prompt}}})}};
  }
  std::string payload = DumpJson(body);
  auto headers = applyProviderHeaders(provider, true);
  // Created once ahead of the loop, so a second candidate shares the limit with the first and gets
  // no fresh one.
  auto limited = Context::WithTimeout(ctx, options_.batch_limit);
  auto candidates = buildCandidateEndpoints(base, path);
  for (size_t i = 0; i < candidates.size(); ++i) {
    auto answer = exchange(limited, "POST", candidates[i], headers, payload, 1 << 20);
    if (!answer) return Fail(answer.error());
    // Only a 404 moves on to the next candidate. A transport error or another status ends the
    // batch, and a 404 from the last candidate is reported below.
    if (answer->status == 404 && i + 1 < candidates.size()) continue;
    if (answer->status >= 200 && answer->status <= 299) {
      return parseNumberedTranslations(extractCompletionText(provider.Protocol, answer->body), lines);
    }
    std::string msg = extractAPIErrorMessage(answer->body);
    if (msg.empty()) return Fail(fmt::format("HTTP {}", answer->status));
    return Fail(fmt::format("AI 翻译失败: {}", msg));
  }
  // Reached only when there are no candidates, as the loop continues only if another one follows.
  return Fail("AI 翻译请求失败");
}

// Looks up the provider, then the video, then the English source, and sends requests only once
// there are cues. The file and the stored record are touched after all batches have succeeded.
Result<library::VideoItem> Manager::TranslateVideoSubtitles(const Context::Ptr& ctx_in, const std::string& videoID,
                                                            const std::string& targetLang) {
  Context::Ptr ctx = ctx_in ? ctx_in : Context::Background();
  TranslationTarget target = resolveTranslationTarget(targetLang);
  auto provider = ActiveProvider();
  if (!provider) return Fail(provider.error());
  auto found = store_.GetVideo(videoID);
  if (!found) return Fail(found.error());
  if (!found->has_value()) return Fail("未找到该本地视频");
  library::VideoItem video = std::move(**found);

  std::filesystem::path folder = video.FolderPath;
  if (folder.empty() && !video.MediaPath.empty()) folder = std::filesystem::path(video.MediaPath).parent_path();
  std::filesystem::path source;
  // The first "en" track with a path wins; the file in the folder is tried only if there is none.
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

  // Rounds up: 45 entries give (45 + 19) / 20 = 3 batches. Entries are not empty here, so there is
  // at least one.
  const size_t batches = (entries.size() + kBatchSize - 1) / kBatchSize;
  // A limit below 1 counts as 1, and there are never more workers than batches.
  const size_t workers = std::min<size_t>(static_cast<size_t>(std::max(1, provider->MaxConcurrency)), batches);
  // Sized before the workers start, so each can write its own slots without a lock.
  std::vector<std::string> translated(entries.size());
  std::mutex errMu;
  std::optional<Error> firstError;
  std::atomic<size_t> next{0};
  {
    // A fixed set of workers takes the batches in order, so at most
    // `workers` requests are in flight; after the first error the rest stop.
    std::vector<std::jthread> pool;
    // The threads hold references to locals. The pool lives in this inner block so that its
    // jthreads join at the closing brace, before firstError and translated are read.
    for (size_t w = 0; w < workers; ++w) {
      pool.emplace_back([&] {
        for (;;) {
          // Hands each batch number to exactly one worker.
          size_t b = next.fetch_add(1);
          if (b >= batches) return;
          {
            std::lock_guard lock(errMu);
            if (firstError) return;
          }
          size_t start = b * kBatchSize;
          size_t end = std::min(entries.size(), start + kBatchSize);
          std::vector<std::string> lines;
          for (size_t i = start; i < end; ++i) lines.push_back(entries[i].Text);
          auto out = translateBatch(ctx, *provider, lines, target.Name);
          if (!out) {
            std::lock_guard lock(errMu);
            // Later errors are dropped. Requests already in flight run to their end.
            if (!firstError) firstError = std::move(out.error());
            return;
          }
          for (size_t i = start; i < end; ++i) translated[i] = (*out)[i - start];
        }
      });
    }
  }
  if (firstError) return Fail(std::move(*firstError));

  // Replies that came back but gave nothing in another language (echoes,
  // commentary, empty text) must not pass for a translation.
  bool anyTranslated = false;
  std::string output;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Trimmed first so that added white space alone does not count as a translation.
    std::string line = TrimAscii(translated[i]);
    if (line.empty()) line = entries[i].Text;
    if (line != entries[i].Text) anyTranslated = true;
    if (i > 0) output += '\n';
    // Cues are numbered anew because the parser may have skipped some, while the timing line is
    // copied as it was read.
    output += fmt::format("{}\n{}\n{}\n", i + 1, entries[i].TimeLine, line);
  }
  if (!anyTranslated) return Fail("AI 未返回可用的翻译内容");

  std::filesystem::path outPath = folder / target.FileName;
  // Written before the record changes, so a failed write leaves the stored tracks as they were.
  if (auto st = fs::WriteFileAtomic(outPath, output, 0644); !st) {
    return Wrap(fmt::format("write {}", target.FileName), st.error());
  }
  std::vector<library::SubtitleTrack> tracks;
  for (const auto& t : video.Subtitles) {
    // Dropping the old track for this tag before appending the new one keeps repeated runs at one
    // track per language.
    if (LowerAscii(t.Language) != LowerAscii(target.Tag)) tracks.push_back(t);
  }
  tracks.push_back({target.Tag, target.FileName, outPath.string(), "srt", true});
  video.Subtitles = std::move(tracks);
  auto saved = store_.UpsertVideo(std::move(video));
  if (!saved) return Fail(saved.error());
  auto fresh = store_.GetVideo(videoID);
  if (!fresh) return Fail(fresh.error());
  if (!fresh->has_value()) return Fail("未找到该本地视频");
  return std::move(**fresh);
}

}  // namespace lumaread::ai
