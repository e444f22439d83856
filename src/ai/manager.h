#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/http_client.h"
#include "core/json.h"
#include "library/records.h"
#include "library/store.h"
#include "ai/explain.h"

namespace lumaread::ai {

struct HeaderEntry {
  std::string Key;
  std::string Value;
  bool operator==(const HeaderEntry&) const = default;
};

// A catalogue entry merged with the user's stored settings.
struct ProviderConfig {
  std::string ID;
  std::string Name;
  std::string Group;     // "cloud", "local" or "other"
  std::string Protocol;  // "openai" or "anthropic"
  std::string OfficialBaseURL;
  std::string KeyURL;
  bool RequiresKey = false;
  std::vector<std::string> SuggestedModels;
  bool Enabled = false;
  std::string EndpointMode;  // "official" or "custom"
  std::string CustomBaseURL;
  std::string APIKey;
  std::string Model;
  std::string ReasoningEffort;  // "off", "low", "medium", "high"
  int MaxConcurrency = 3;       // 1-10
  std::vector<HeaderEntry> CustomHeaders;
};

struct ProviderUpdateInput {
  std::string ID;
  bool Enabled = false;
  std::string EndpointMode;
  std::string CustomBaseURL;
  std::string APIKey;
  std::string Model;
  std::string ReasoningEffort;
  int MaxConcurrency = 0;
  std::vector<HeaderEntry> CustomHeaders;
};

struct ConnectionTestResult {
  bool OK = false;
  int64_t LatencyMs = 0;
  std::string Message;
};

Json ToJson(const ProviderConfig& p);
Json ToJson(const ConnectionTestResult& r);
// Missing keys take their zero values; a value of the wrong type is refused.
Result<ProviderUpdateInput> ProviderUpdateInputFromJson(const Json& j);

// Where a translation goes: the tag, the language named in the prompt, the file.
struct TranslationTarget {
  std::string Tag;
  std::string Name;
  std::string FileName;
};
TranslationTarget resolveTranslationTarget(std::string_view requested);

struct srtEntry {
  std::string TimeLine;
  std::string Text;
};
std::vector<srtEntry> parseSRTEntries(std::string_view text);
std::vector<std::string> parseNumberedTranslations(std::string_view reply, const std::vector<std::string>& lines);
std::string extractCompletionText(std::string_view protocol, std::string_view body);
std::string extractAPIErrorMessage(std::string_view body);
std::vector<std::string> parseModelList(std::string_view body);
std::vector<std::string> buildCandidateEndpoints(std::string_view base, std::string_view path);
// The base every request of the provider goes to ("" when none is set).
std::string EffectiveBaseURL(const ProviderConfig& p);
bool IsUsable(const ProviderConfig& p);
// Request headers in order; later names replace earlier ones case-insensitively.
http::Headers applyProviderHeaders(const ProviderConfig& p, bool jsonBody);

inline constexpr size_t kBatchSize = 20;

// Settings of translation runs beside the provider list.
// Settings: library::kSettingAITimeout and library::kSettingAIGlossary.
inline constexpr int kDefaultLocalTimeoutSec = 180;
inline constexpr int kMinLocalTimeoutSec = 10;
inline constexpr int kMaxLocalTimeoutSec = 900;
inline constexpr size_t kMaxGlossaryEntries = 200;

struct GlossaryEntry {
  std::string Term;
  std::string Translation;
  bool operator==(const GlossaryEntry&) const = default;
};

// What the AI page edits besides the providers.
struct TranslationSettings {
  int LocalTimeoutSec = kDefaultLocalTimeoutSec;  // per exchange, local and custom endpoints
  std::vector<GlossaryEntry> Glossary;
};
Json ToJson(const TranslationSettings& s);
Result<TranslationSettings> TranslationSettingsFromJson(const Json& j);

// One report of a translation run (event "ai.translate"). Stages: "queued"
// (waits for another run of the same video), "translating", "ready",
// "incomplete" (track saved, `missing` lines kept in English), "failed",
// "canceled".
struct TranslateProgress {
  std::string VideoID;
  std::string Target;  // the tag, "zh-Hans"
  std::string Stage;
  int Done = 0;        // batches finished
  int Total = 0;       // batches of the run
  int Lines = 0;       // cues of the file
  int Translated = 0;  // cues translated so far (resumed ones included)
  int Missing = 0;     // cues given up
  double Percent = 0;
  std::string Error;
};
Json ToJson(const TranslateProgress& p);
using TranslateProgressFn = std::function<void(const TranslateProgress&)>;

// Tag of the error a run ends with when some lines stayed untranslated; its
// message is "ai_translation_incomplete: <missing>/<lines>" and the track was
// saved with those lines in English.
inline constexpr const char* kErrTranslationIncomplete = "ai.translation_incomplete";

// Models that refuse a temperature and reason before answering.
bool IsReasoningModel(std::string_view model);

// A reply checked against the numbered lines asked for: exactly one line per
// number 1..count, nothing else. nullopt when it does not line up.
std::optional<std::vector<std::string>> parseAlignedTranslations(std::string_view reply, size_t count);

// Batches of at most kBatchSize cues that end at a sentence end where one lies
// in the last quarter of the batch.
std::vector<std::pair<size_t, size_t>> planBatches(const std::vector<srtEntry>& entries);

// The translation manager: the provider catalogue merged with the stored
// settings (ai.providers.v1, sealed by the store), connection tests, model
// lists and subtitle translation. It keeps no state of its own: every call
// re-reads the stored map.
class Manager {
 public:
  struct Options {
    // Environment lookup for the LUMAREAD_AI_* overrides; the process
    // environment when empty.
    std::function<std::optional<std::string>(const char* name)> getenv;
    std::chrono::milliseconds exchange_timeout{20000};  // each single HTTP exchange
    std::chrono::milliseconds test_limit{15000};
    std::chrono::milliseconds fetch_limit{12000};
    std::chrono::milliseconds batch_limit{60000};
    // Translation exchanges of cloud reasoning models (others keep exchange_timeout).
    std::chrono::milliseconds reasoning_timeout{90000};
    // Retries of one piece on 429, 5xx, dropped connections and time-outs:
    // a quick first retry (a refusal is often a moment's burst while other
    // pieces keep their places), doubling to about 13-26 s of waiting in all
    // before the piece fails.
    int max_attempts = 9;
    std::chrono::milliseconds retry_base{100};  // doubled per attempt, with jitter
    std::chrono::milliseconds retry_cap{30000};
    std::chrono::milliseconds retry_after_cap{120000};  // a longer Retry-After fails the piece
    size_t context_lines = 3;  // neighbours sent before and after each batch
    // Local and custom endpoints: the setting when zero.
    std::chrono::milliseconds local_timeout{0};
  };

  Manager(library::Store& store, Options options);
  explicit Manager(library::Store& store) : Manager(store, Options{}) {}

  std::vector<ProviderConfig> ListProviders();
  Result<std::vector<ProviderConfig>> SaveProvider(const ProviderUpdateInput& input);
  Result<ConnectionTestResult> TestConnection(const Context::Ptr& ctx, const std::string& id);
  Result<std::vector<std::string>> FetchModels(const Context::Ptr& ctx, const std::string& id);
  Result<ProviderConfig> ActiveProvider();

  library::Store& Store() { return store_; }

  TranslationSettings GetTranslationSettings();
  Result<TranslationSettings> SaveTranslationSettings(const TranslationSettings& settings);

  // Finished batches are kept in a progress file beside the video
  // (".video.<tag>.progress.json") until the track is written, so a run that
  // failed or was interrupted translates only what is missing when started
  // again. Two runs of one video take turns (the later reports "queued").
  Result<library::VideoItem> TranslateVideoSubtitles(const Context::Ptr& ctx, const std::string& videoID,
                                                     const std::string& targetLang,
                                                     const TranslateProgressFn& progress = nullptr);
  // Cancels the running and queued runs of the video: no track is written and
  // the progress file is removed. False when none ran.
  bool CancelTranslation(const std::string& videoID);

  // Explains one line through the active provider, streaming: progress gets
  // the text so far as it grows; the result is the whole explanation.
  Result<std::string> ExplainLine(const Context::Ptr& ctx, const ExplainRequest& req, const ExplainProgress& progress);

  // One batch of cue texts through the provider; exposed for tests.
  Result<std::vector<std::string>> translateBatch(const Context::Ptr& ctx, const ProviderConfig& provider,
                                                  const std::vector<std::string>& lines,
                                                  const std::string& targetName);

 private:
  struct Answer {
    int status = 0;
    std::string body;
    std::string retryAfter;  // the Retry-After header
  };
  // One exchange; at most max_body bytes of the answer are kept.
  Result<Answer> exchange(const Context::Ptr& ctx, const std::string& method, const std::string& url,
                          const http::Headers& headers, const std::string& body, size_t max_body,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
  std::optional<std::string> env(const char* name) const;
  struct Piece;
  struct PieceResult;
  PieceResult translatePiece(const Context::Ptr& ctx, const ProviderConfig& provider, const Piece& piece);
  std::chrono::milliseconds translationTimeout(const ProviderConfig& provider);

  library::Store& store_;
  Options options_;
  http::Client client_;
  // Saves read, change and write the whole stored map: one at a time, so a
  // save of one provider never drops a concurrent save of another.
  std::mutex save_mu_;

  // Runs in progress by video id: their contexts, for CancelTranslation, and
  // whether one is translating (the others wait).
  struct Runs {
    std::vector<Context::Ptr> contexts;
    bool busy = false;
  };
  std::mutex runs_mu_;
  std::condition_variable runs_cv_;
  std::map<std::string, Runs> runs_;
};

}  // namespace lumaread::ai
