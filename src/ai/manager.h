#pragma once

#include <chrono>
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
  };

  Manager(library::Store& store, Options options);
  explicit Manager(library::Store& store) : Manager(store, Options{}) {}

  std::vector<ProviderConfig> ListProviders();
  Result<std::vector<ProviderConfig>> SaveProvider(const ProviderUpdateInput& input);
  Result<ConnectionTestResult> TestConnection(const Context::Ptr& ctx, const std::string& id);
  Result<std::vector<std::string>> FetchModels(const Context::Ptr& ctx, const std::string& id);
  Result<ProviderConfig> ActiveProvider();

  Result<library::VideoItem> TranslateVideoSubtitles(const Context::Ptr& ctx, const std::string& videoID,
                                                     const std::string& targetLang);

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
  };
  // One exchange; at most max_body bytes of the answer are kept.
  Result<Answer> exchange(const Context::Ptr& ctx, const std::string& method, const std::string& url,
                          const http::Headers& headers, const std::string& body, size_t max_body);
  std::optional<std::string> env(const char* name) const;

  library::Store& store_;
  Options options_;
  http::Client client_;
  // Saves read, change and write the whole stored map: one at a time, so a
  // save of one provider never drops a concurrent save of another.
  std::mutex save_mu_;
};

}  // namespace lumaread::ai
