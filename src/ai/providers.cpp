// The provider catalogue, the stored settings merged with it, connection
// tests and model lists.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

#include "ai/internal.h"
#include "ai/manager.h"
#include "core/log.h"
#include "core/quote.h"
#include "core/text.h"

namespace lumaread::ai {

namespace {

// Merges a fixed table of AI services with settings saved as one JSON object keyed by provider id,
// and talks to the chosen service over HTTP. ListProviders builds the merged list afresh for each
// call, and saving, connection tests, model fetching and the choice of active provider work from
// it. Requests take one path: EffectiveBaseURL gives the root, buildCandidateEndpoints expands it
// into URLs to try in order, applyProviderHeaders adds credentials, and exchange sends the request
// with a cap on the reply size. The stored setting is the state shared between calls, and save_mu_
// serialises its updates.
struct CatalogueEntry {
  const char* id;
  const char* name;
  const char* group;
  const char* protocol;
  const char* officialBase;
  const char* keyURL;
  bool requiresKey;
  std::vector<std::string> models;
  const char* defaultModel;  // nullptr: the first suggested model
};

// The order matters: ListProviders keeps it, and ActiveProvider takes the first usable enabled
// entry. Ids are also the keys of the stored settings, so renaming one detaches what users saved
// under it. The ids "ollama" and "openai-compatible" are matched literally further down.
const std::vector<CatalogueEntry>& Catalogue() {
  static const std::vector<CatalogueEntry> entries = {
      {"openai", "OpenAI", "cloud", "openai", "https://api.openai.com/v1", "https://platform.openai.com/api-keys",
       true, {"gpt-4.1-mini", "gpt-4.1", "gpt-4o-mini", "gpt-4o", "o4-mini"}, nullptr},
      {"anthropic", "Anthropic", "cloud", "anthropic", "https://api.anthropic.com/v1",
       "https://console.anthropic.com/settings/keys", true,
       {"claude-sonnet-4-5", "claude-haiku-4-5", "claude-3-5-sonnet-latest"}, "claude-haiku-4-5"},
      {"gemini", "Google Gemini", "cloud", "openai", "https://generativelanguage.googleapis.com/v1beta/openai",
       "https://aistudio.google.com/app/apikey", true, {"gemini-2.5-flash", "gemini-2.5-pro", "gemini-2.0-flash"},
       nullptr},
      {"deepseek", "DeepSeek", "cloud", "openai", "https://api.deepseek.com/v1",
       "https://platform.deepseek.com/api_keys", true, {"deepseek-chat", "deepseek-reasoner"}, nullptr},
      {"openrouter", "OpenRouter", "cloud", "openai", "https://openrouter.ai/api/v1", "https://openrouter.ai/keys",
       true, {"openai/gpt-4.1-mini", "google/gemini-2.5-flash", "anthropic/claude-haiku-4.5"}, nullptr},
      {"xai", "xAI Grok", "cloud", "openai", "https://api.x.ai/v1", "https://console.x.ai", true,
       {"grok-3-mini", "grok-3"}, nullptr},
      {"mistral", "Mistral", "cloud", "openai", "https://api.mistral.ai/v1", "https://console.mistral.ai/api-keys",
       true, {"mistral-small-latest", "mistral-large-latest"}, nullptr},
      {"groq", "Groq", "cloud", "openai", "https://api.groq.com/openai/v1", "https://console.groq.com/keys", true,
       {"llama-3.3-70b-versatile", "llama-3.1-8b-instant"}, nullptr},
      {"ollama", "Ollama", "local", "openai", "http://127.0.0.1:11434/v1", "", false,
       {"qwen2.5:7b", "llama3.2:latest", "gemma3:4b"}, nullptr},
      {"lmstudio", "LM Studio", "local", "openai", "http://127.0.0.1:1234/v1", "", false, {"local-model"}, nullptr},
      {"openai-compatible", "OpenAI 兼容", "other", "openai", "", "", true, {"gpt-4.1-mini", "gpt-4o-mini"},
       nullptr},
  };
  return entries;
}

bool KnownEffort(std::string_view e) { return e == "off" || e == "low" || e == "medium" || e == "high"; }

// Drops headers whose name is blank after trimming, but keeps blank values and repeated names.
// Repeats are settled later in applyProviderHeaders, where the last one wins.
std::vector<HeaderEntry> CleanHeaders(const std::vector<HeaderEntry>& in) {
  std::vector<HeaderEntry> out;
  for (const auto& h : in) {
    std::string key = TrimAscii(h.Key);
    if (key.empty()) continue;
    out.push_back({std::move(key), TrimAscii(h.Value)});
  }
  return out;
}

// Anything other than an array gives an empty list, and array elements that are not objects are
// skipped. Names and values come back untrimmed, so callers pass the result through CleanHeaders
// before it is stored or used.
std::vector<HeaderEntry> HeadersFromJson(const Json& j) {
  std::vector<HeaderEntry> out;
  if (!j.is_array()) return out;
  for (const auto& h : j) {
    if (!h.is_object()) continue;
    out.push_back({json::GetString(h, "key"), json::GetString(h, "value")});
  }
  return out;
}

Json HeadersToJson(const std::vector<HeaderEntry>& headers) {
  Json arr = Json::array();
  for (const auto& h : headers) arr.push_back(Json{{"key", h.Key}, {"value", h.Value}});
  return arr;
}

// The state of a provider with nothing saved: disabled, with no key. Overlay changes this copy, so
// a setting it declines to apply keeps the value given here.
ProviderConfig Defaults(const CatalogueEntry& e) {
  ProviderConfig p;
  p.ID = e.id;
  p.Name = e.name;
  p.Group = e.group;
  p.Protocol = e.protocol;
  p.OfficialBaseURL = e.officialBase;
  p.KeyURL = e.keyURL;
  p.RequiresKey = e.requiresKey;
  p.SuggestedModels = e.models;
  p.Enabled = false;
  // An entry without an official address, such as openai-compatible, can only work with an address
  // the user supplies, so it starts in custom mode.
  p.EndpointMode = p.OfficialBaseURL.empty() ? "custom" : "official";
  // An entry with a null defaultModel must list at least one model, because front() on an empty
  // vector is undefined.
  p.Model = e.defaultModel ? e.defaultModel : e.models.front();
  p.ReasoningEffort = "off";
  p.MaxConcurrency = 3;
  return p;
}

// Applies one stored entry on top of the defaults. Mode, model, effort and concurrency replace the
// default only when they hold an acceptable value, while enabled, address and key are taken as
// read even when blank.
void Overlay(ProviderConfig& p, const Json& s) {
  if (!s.is_object()) return;
  p.Enabled = json::GetBool(s, "enabled");
  std::string mode = json::GetString(s, "endpointMode");
  if (mode == "custom" || mode == "official") p.EndpointMode = mode;
  p.CustomBaseURL = TrimAscii(json::GetString(s, "customBaseUrl"));
  p.APIKey = TrimAscii(json::GetString(s, "apiKey"));
  std::string model = TrimAscii(json::GetString(s, "model"));
  if (!model.empty()) p.Model = model;
  std::string effort = json::GetString(s, "reasoningEffort");
  if (KnownEffort(effort)) p.ReasoningEffort = effort;
  int64_t conc = json::GetInt(s, "maxConcurrency");
  // Out-of-range values are ignored here, not clamped: a stored 50 leaves the default of 3,
  // whereas SaveProvider would have turned 50 into 10 before storing it.
  if (conc >= 1 && conc <= 10) p.MaxConcurrency = static_cast<int>(conc);
  auto headers = s.contains("customHeaders") ? HeadersFromJson(s["customHeaders"]) : std::vector<HeaderEntry>{};
  if (!headers.empty()) p.CustomHeaders = CleanHeaders(headers);
}

// The stored map; anything unreadable counts as empty.
Json ReadStoredMap(library::Store& store) {
  auto raw = store.GetSetting(library::kSettingAIProviders);
  if (!raw || TrimAscii(*raw).empty()) return Json::object();
  auto parsed = ParseJson(*raw);
  // The result is an object on every path, so callers can use contains and assign by key without
  // checking its type.
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

// Returns a bare std::unexpected so that methods with different Result types can all return it
// directly.
std::unexpected<Error> UnknownProvider(std::string_view id) {
  return Fail(fmt::format("unknown AI provider {}", QuoteText(id)));
}

// "HTTP %d: %s", or "HTTP %d" when the body says nothing.
std::string HTTPStatusMessage(int status, std::string_view body) {
  // With status 401 and the body {"error":{"message":"bad key"}} the result is "HTTP 401: bad
  // key".
  std::string msg = extractAPIErrorMessage(body);
  return msg.empty() ? fmt::format("HTTP {}", status) : fmt::format("HTTP {}: {}", status, msg);
}

}  // namespace

bool ValidEndpointURL(std::string_view url) {
  std::string lower = LowerAscii(url);
  // The value is the scheme's length, so url[prefix] is the first character of the host; 0 marks
  // an unsupported scheme.
  size_t prefix = lower.starts_with("https://") ? 8 : lower.starts_with("http://") ? 7 : 0;
  if (prefix == 0 || url.size() == prefix || url[prefix] == '/') return false;
  // Rejects spaces, control characters and DEL. The cast keeps bytes from 0x80 up out of the first
  // comparison, since they would be negative where char is signed.
  return std::none_of(url.begin(), url.end(),
                      [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
}

// Uses the same key names that SaveProvider stores and Overlay reads. Address, key, key URL and
// custom headers are left out when empty, so a reader must treat a missing key as blank.
Json ToJson(const ProviderConfig& p) {
  Json j;
  j["id"] = p.ID;
  j["name"] = p.Name;
  j["group"] = p.Group;
  j["protocol"] = p.Protocol;
  j["officialBaseUrl"] = p.OfficialBaseURL;
  json::SetIfNotEmpty(j, "keyUrl", p.KeyURL);
  j["requiresKey"] = p.RequiresKey;
  j["suggestedModels"] = p.SuggestedModels;
  j["enabled"] = p.Enabled;
  j["endpointMode"] = p.EndpointMode;
  json::SetIfNotEmpty(j, "customBaseUrl", p.CustomBaseURL);
  json::SetIfNotEmpty(j, "apiKey", p.APIKey);
  j["model"] = p.Model;
  j["reasoningEffort"] = p.ReasoningEffort;
  j["maxConcurrency"] = p.MaxConcurrency;
  if (!p.CustomHeaders.empty()) j["customHeaders"] = HeadersToJson(p.CustomHeaders);
  return j;
}

Json ToJson(const ConnectionTestResult& r) {
  return Json{{"ok", r.OK}, {"latencyMs", r.LatencyMs}, {"message", r.Message}};
}

// Checks JSON types only and lets null pass like a missing key. Whether the id exists and the
// values make sense is settled in SaveProvider.
Result<ProviderUpdateInput> ProviderUpdateInputFromJson(const Json& j) {
  if (!j.is_object()) return Fail("invalid arguments");
  auto textOK = [&](const char* k) { return !j.contains(k) || j[k].is_string() || j[k].is_null(); };
  for (const char* k : {"id", "endpointMode", "customBaseUrl", "apiKey", "model", "reasoningEffort"}) {
    if (!textOK(k)) return Fail("invalid arguments");
  }
  if (j.contains("enabled") && !j["enabled"].is_boolean() && !j["enabled"].is_null()) return Fail("invalid arguments");
  if (j.contains("maxConcurrency") && !j["maxConcurrency"].is_number() && !j["maxConcurrency"].is_null()) {
    return Fail("invalid arguments");
  }
  if (j.contains("customHeaders") && !j["customHeaders"].is_array() && !j["customHeaders"].is_null()) {
    return Fail("invalid arguments");
  }
  ProviderUpdateInput in;
  in.ID = json::GetString(j, "id");
  in.Enabled = json::GetBool(j, "enabled");
  in.EndpointMode = json::GetString(j, "endpointMode");
  in.CustomBaseURL = json::GetString(j, "customBaseUrl");
  in.APIKey = json::GetString(j, "apiKey");
  in.Model = json::GetString(j, "model");
  in.ReasoningEffort = json::GetString(j, "reasoningEffort");
  double conc = json::GetDouble(j, "maxConcurrency");
  // The bounds are tested while the value is still a double, because converting one that does not
  // fit in an int is undefined. Fractions are cut off, so 2.7 gives 2; SaveProvider then narrows
  // the result to 1 to 10.
  in.MaxConcurrency = conc < 0 ? 0 : conc > 1000 ? 1000 : static_cast<int>(conc);
  if (j.contains("customHeaders")) in.CustomHeaders = HeadersFromJson(j["customHeaders"]);
  return in;
}

std::string EffectiveBaseURL(const ProviderConfig& p) {
  std::string base = (p.EndpointMode == "custom" || p.OfficialBaseURL.empty()) ? TrimAscii(p.CustomBaseURL)
                                                                                : p.OfficialBaseURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// Judges configuration alone: an address, a key where one is required, and a model. It ignores
// Enabled, which lets ActiveProvider fall back to a provider that is switched off.
bool IsUsable(const ProviderConfig& p) {
  if (EffectiveBaseURL(p).empty()) return false;
  if (p.RequiresKey && TrimAscii(p.APIKey).empty()) return false;
  return !TrimAscii(p.Model).empty();
}

http::Headers applyProviderHeaders(const ProviderConfig& p, bool jsonBody) {
  http::Headers out;
  // Replaces any earlier header of the same name regardless of case, since HTTP header names are
  // case-insensitive. Adding without erasing would send the name twice.
  auto set = [&](const std::string& name, const std::string& value) {
    std::string want = LowerAscii(name);
    std::erase_if(out, [&](const auto& h) { return LowerAscii(h.first) == want; });
    out.emplace_back(name, value);
  };
  if (jsonBody) set("Content-Type", "application/json");
  set("Accept", "application/json");
  std::string key = TrimAscii(p.APIKey);
  // Anthropic's API takes the key in x-api-key and expects a version header, while the other
  // protocol uses a bearer token. A blank key adds no credential header, which suits local
  // servers.
  if (p.Protocol == "anthropic") {
    if (!key.empty()) set("x-api-key", key);
    set("anthropic-version", "2023-06-01");
  } else if (!key.empty()) {
    set("Authorization", "Bearer " + key);
  }
  // Custom headers come last so that they override the built-in ones: a custom "authorization"
  // replaces the "Authorization" set above.
  for (const auto& h : p.CustomHeaders) {
    if (!h.Key.empty()) set(h.Key, h.Value);
  }
  return out;
}

std::vector<std::string> buildCandidateEndpoints(std::string_view base, std::string_view path) {
  std::string lower = LowerAscii(base);
  bool versioned = false;
  for (std::string_view suffix : {"/v1", "/v1beta", "/v2", "/v3", "/v4"}) {
    if (lower.ends_with(suffix)) versioned = true;
  }
  // An "/openai" segment counts as a complete root too, so Gemini's base ending in
  // "/v1beta/openai" gets no extra "/v1".
  if (versioned || lower.find("/openai") != std::string::npos) return {std::string(base) + std::string(path)};
  return {std::string(base) + std::string(path), std::string(base) + "/v1" + std::string(path)};
}

// Looks for error.message first, then a top-level message, and otherwise returns the whole trimmed
// body, so plain-text and HTML replies still show something. The result is empty only when the
// body is blank or yields no text.
std::string extractAPIErrorMessage(std::string_view body) {
  auto parsed = ParseJson(body);
  if (parsed && parsed->is_object()) {
    const Json& j = *parsed;
    if (j.contains("error") && j["error"].is_object()) {
      std::string m = json::GetString(j["error"], "message");
      if (!m.empty()) return m;
    }
    std::string m = json::GetString(j, "message");
    if (!m.empty()) return m;
  }
  return TrimAscii(body);
}

// Accepts several reply shapes: an object with a "data" or "models" list, an array of strings, or
// an array of objects. A body that does not parse gives an empty list, the same as a reply naming
// no models.
std::vector<std::string> parseModelList(std::string_view body) {
  auto parsed = ParseJson(body);
  if (!parsed) return {};
  const Json& j = *parsed;
  std::vector<std::string> names;
  auto fromObjects = [&](const Json& arr) {
    if (!arr.is_array()) return;
    for (const auto& el : arr) {
      if (!el.is_object()) continue;
      std::string id = json::GetString(el, "id");
      // The id is preferred because it is what requests must carry; name serves lists that have no
      // id, such as Ollama's tags reply.
      std::string name = TrimAscii(!id.empty() ? id : json::GetString(el, "name"));
      if (!name.empty()) names.push_back(std::move(name));
    }
  };
  if (j.is_object()) {
    if (j.contains("data")) fromObjects(j["data"]);
    if (j.contains("models")) fromObjects(j["models"]);
  } else if (j.is_array()) {
    for (const auto& el : j) {
      if (el.is_string()) {
        std::string name = TrimAscii(el.get<std::string>());
        if (!name.empty()) names.push_back(std::move(name));
      }
    }
    // Objects are read only if the array held no usable strings, so in a mixed array the strings
    // win.
    if (names.empty()) fromObjects(j);
  }
  // The set removes names found in both lists and sorts the rest, so the service's own order is
  // lost.
  std::set<std::string> unique(names.begin(), names.end());
  return {unique.begin(), unique.end()};
}

Manager::Manager(library::Store& store, Options options) : store_(store), options_(std::move(options)) {}

// The getenv option, when set, replaces the process environment entirely. An unset variable gives
// nullopt and an empty one gives an empty string; ActiveProvider treats both as blank.
std::optional<std::string> Manager::env(const char* name) const {
  if (options_.getenv) return options_.getenv(name);
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

Result<Manager::Answer> Manager::exchange(const Context::Ptr& ctx, const std::string& method,
                                          const std::string& url, const http::Headers& headers,
                                          const std::string& body, size_t max_body,
                                          std::chrono::milliseconds timeout) {
  if (!ValidEndpointURL(url)) return Fail(fmt::format("invalid endpoint URL {}", QuoteText(url)));
  http::Request req;
  req.method = method;
  req.url = url;
  req.headers = headers;
  req.body = body;
  req.timeout = timeout.count() > 0 ? timeout : options_.exchange_timeout;
  // Keys travel in these headers: never to another host through a redirect.
  req.origin_only_headers = true;
  Answer answer;
  bool truncated = false;
  req.on_headers = [&](const http::Response& r) {
    answer.status = r.status;
    answer.retryAfter = r.Header("retry-after");
    return true;
  };
  req.on_body = [&](std::string_view chunk) {
    size_t room = max_body - answer.body.size();
    answer.body.append(chunk.substr(0, room));
    if (chunk.size() > room) {
      truncated = true;  // read no further than the limit
      return false;
    }
    return true;
  };
  auto res = client_.Do(ctx, req);
  if (!res) {
    if (truncated && answer.status != 0) return answer;
    return Fail(res.error());
  }
  answer.status = res->status;
  return answer;
}

// Returns every catalogue entry in catalogue order, whether or not anything was saved for it.
// Stored entries with an id outside the catalogue are not shown.
std::vector<ProviderConfig> Manager::ListProviders() {
  Json stored = ReadStoredMap(store_);
  std::vector<ProviderConfig> out;
  for (const auto& e : Catalogue()) {
    ProviderConfig p = Defaults(e);
    if (stored.contains(e.id)) Overlay(p, stored[e.id]);
    out.push_back(std::move(p));
  }
  return out;
}

// Replaces the provider's whole stored entry instead of merging into it. Blank fields are omitted,
// so saving with an empty key removes the stored key, and an empty model brings back the default
// on the next read.
Result<std::vector<ProviderConfig>> Manager::SaveProvider(const ProviderUpdateInput& in) {
  const auto& cat = Catalogue();
  if (std::none_of(cat.begin(), cat.end(), [&](const auto& e) { return in.ID == e.id; })) {
    return UnknownProvider(in.ID);
  }
  std::string mode = TrimAscii(in.EndpointMode);
  std::string effort = TrimAscii(in.ReasoningEffort);
  Json s;
  s["enabled"] = in.Enabled;
  s["endpointMode"] = mode == "custom" ? "custom" : "official";
  json::SetIfNotEmpty(s, "customBaseUrl", TrimAscii(in.CustomBaseURL));
  json::SetIfNotEmpty(s, "apiKey", TrimAscii(in.APIKey));
  json::SetIfNotEmpty(s, "model", TrimAscii(in.Model));
  s["reasoningEffort"] = KnownEffort(effort) ? effort : "off";
  s["maxConcurrency"] = std::clamp(in.MaxConcurrency, 1, 10);
  auto headers = CleanHeaders(in.CustomHeaders);
  if (!headers.empty()) s["customHeaders"] = HeadersToJson(headers);

  {
    // The lock spans both the read and the write because all providers share one setting.
    // Otherwise two saves at once could start from the same map, and the later write would drop
    // the other's change.
    std::lock_guard lock(save_mu_);
    Json stored = ReadStoredMap(store_);
    stored[in.ID] = std::move(s);
    LR_TRY(store_.SetSetting(library::kSettingAIProviders, DumpJson(stored)));
  }
  return ListProviders();
}

// Picks the provider to use in three steps: the environment, then the first enabled and usable
// entry in catalogue order, then openai-compatible if it is filled in but switched off. With
// Gemini and DeepSeek both enabled, Gemini is chosen.
Result<ProviderConfig> Manager::ActiveProvider() {
  // A non-blank base URL in the environment overrides everything saved. The key may stay blank,
  // which is why RequiresKey is false on this path.
  if (auto base = env("LUMAREAD_AI_BASE_URL"); base && !TrimAscii(*base).empty()) {
    ProviderConfig p;
    p.ID = "openai-compatible";
    p.Name = "Lumaread AI";
    p.Group = "other";
    p.Protocol = "openai";
    p.Enabled = true;
    p.EndpointMode = "custom";
    p.CustomBaseURL = TrimAscii(*base);
    p.APIKey = TrimAscii(env("LUMAREAD_AI_API_KEY").value_or(""));
    p.Model = TrimAscii(env("LUMAREAD_AI_MODEL").value_or(""));
    if (p.Model.empty()) p.Model = "auto/deepseek-v4.1-flash";
    p.ReasoningEffort = "off";
    p.MaxConcurrency = 3;
    p.RequiresKey = false;
    return p;
  }
  auto providers = ListProviders();
  for (const auto& p : providers) {
    if (p.Enabled && IsUsable(p)) return p;
  }
  for (auto& p : providers) {
    if (p.ID == "openai-compatible" && IsUsable(p)) {
      // Only the returned copy is marked enabled; the stored setting does not change.
      p.Enabled = true;
      return p;
    }
  }
  return Fail("当前未配置可用的 AI 翻译服务");
}

Result<ConnectionTestResult> Manager::TestConnection(const Context::Ptr& ctx, const std::string& id) {
  auto providers = ListProviders();
  auto it = std::find_if(providers.begin(), providers.end(), [&](const auto& p) { return p.ID == id; });
  if (it == providers.end()) return UnknownProvider(id);
  const ProviderConfig& p = *it;
  std::string base = EffectiveBaseURL(p);
  if (base.empty()) return ConnectionTestResult{false, 0, "请先填写接口地址"};
  if (p.RequiresKey && TrimAscii(p.APIKey).empty()) return ConnectionTestResult{false, 0, "请先填写 API Key"};
  std::string model = TrimAscii(p.Model);
  if (model.empty()) return ConnectionTestResult{false, 0, "请先选择或填写模型名称"};

  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  std::string path = p.Protocol == "anthropic" ? "/messages" : "/chat/completions";
  Json body{{"model", model}, {"max_tokens", 1}, {"messages", Json::array({{{"role", "user"}, {"content", "hi"}}})}};
  // Reasoning models refuse max_tokens (and could not answer in one token).
  if (p.Protocol != "anthropic" && IsReasoningModel(model)) body.erase("max_tokens");
  auto limited = Context::WithTimeout(ctx, options_.test_limit);
  auto candidates = buildCandidateEndpoints(base, path);
  std::optional<Answer> last;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!ValidEndpointURL(candidates[i])) return ConnectionTestResult{false, 0, "AI 接口地址无效"};
    auto answer = exchange(limited, "POST", candidates[i], applyProviderHeaders(p, true), DumpJson(body), 8192);
    if (!answer) {
      // The user reads a sentence; the address and the library's words go to the log.
      log::Warnf("ai connection test: {}", answer.error().message());
      return ConnectionTestResult{false, elapsed(),
                                  answer.error().Is(ErrorKind::kDeadlineExceeded) ? "AI 服务响应超时"
                                                                                  : "AI 服务连接失败，请检查网络和接口地址"};
    }
    last = std::move(*answer);
    if (last->status == 404 && i + 1 < candidates.size()) continue;
    break;
  }
  if (!last) return ConnectionTestResult{false, elapsed(), "连接失败"};
  if (last->status < 200 || last->status > 299) {
    return ConnectionTestResult{false, elapsed(), HTTPStatusMessage(last->status, last->body)};
  }
  int64_t ms = elapsed();
  return ConnectionTestResult{true, ms, fmt::format("连接成功 ({} ms)", ms)};
}

Result<std::vector<std::string>> Manager::FetchModels(const Context::Ptr& ctx, const std::string& id) {
  auto providers = ListProviders();
  auto it = std::find_if(providers.begin(), providers.end(), [&](const auto& p) { return p.ID == id; });
  if (it == providers.end()) return UnknownProvider(id);
  const ProviderConfig& p = *it;
  std::string base = EffectiveBaseURL(p);
  if (base.empty()) return Fail("请先填写接口地址");
  if (p.RequiresKey && TrimAscii(p.APIKey).empty()) return Fail("请先填写 API Key");

  auto candidates = buildCandidateEndpoints(base, "/models");
  if (p.ID == "ollama") {
    std::string root = base;
    if (LowerAscii(root).ends_with("/v1")) root.resize(root.size() - 3);
    candidates.push_back(root + "/api/tags");
  }
  auto limited = Context::WithTimeout(ctx, options_.fetch_limit);
  std::string remembered;
  for (size_t i = 0; i < candidates.size(); ++i) {
    bool lastCandidate = i + 1 == candidates.size();
    auto answer = exchange(limited, "GET", candidates[i], applyProviderHeaders(p, false), "", 2 << 20);
    if (!answer) {
      log::Warnf("ai model list: {}", answer.error().message());
      if (!ValidEndpointURL(candidates[i])) return Fail("AI 接口地址无效");
      return Fail(answer.error().Is(ErrorKind::kDeadlineExceeded) ? "AI 服务响应超时"
                                                                   : "AI 服务连接失败，请检查网络和接口地址");
    }
    if (answer->status >= 200 && answer->status <= 299) {
      auto models = parseModelList(answer->body);
      if (!models.empty()) return models;
      if (lastCandidate) return std::vector<std::string>{};
      remembered = "接口未返回可用模型列表";
      continue;
    }
    std::string msg = HTTPStatusMessage(answer->status, answer->body);
    if ((answer->status == 404 || answer->status == 405) && !lastCandidate) continue;
    return Fail(msg);
  }
  return Fail(remembered.empty() ? "获取模型列表失败" : remembered);
}

}  // namespace lumaread::ai
