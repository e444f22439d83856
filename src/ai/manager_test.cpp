#include "ai/manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "ai/test_util.h"

namespace lumaread::ai {
namespace {

using namespace std::chrono_literals;
using lumaread::testing::AIProviderStandIn;
using lumaread::testing::TestHttpServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testutil::AIFixture;

const ProviderConfig* Find(const std::vector<ProviderConfig>& list, const std::string& id) {
  for (const auto& p : list) {
    if (p.ID == id) return &p;
  }
  return nullptr;
}

TEST(AIProvidersTest, CatalogueDefaultsWithNothingStored) {
  AIFixture f;
  f.Start();
  auto list = f.manager->ListProviders();
  std::vector<std::string> ids;
  for (const auto& p : list) {
    ids.push_back(p.ID);
    EXPECT_FALSE(p.Enabled) << p.ID;
    EXPECT_EQ(p.ReasoningEffort, "off") << p.ID;
    EXPECT_EQ(p.MaxConcurrency, 3) << p.ID;
    EXPECT_TRUE(p.CustomHeaders.empty()) << p.ID;
    EXPECT_EQ(p.EndpointMode, p.ID == "openai-compatible" ? "custom" : "official") << p.ID;
    EXPECT_EQ(p.RequiresKey, p.Group == "cloud" || p.Group == "other") << p.ID;
    EXPECT_EQ(!p.KeyURL.empty(), p.Group == "cloud") << p.ID;
    if (p.ID != "openai-compatible") {
      EXPECT_TRUE(p.OfficialBaseURL.starts_with(p.Group == "local" ? "http://127.0.0.1:" : "https://")) << p.ID;
    }
  }
  EXPECT_THAT(ids, ElementsAre("openai", "anthropic", "gemini", "deepseek", "openrouter", "xai", "mistral", "groq",
                               "ollama", "lmstudio", "openai-compatible"));
  EXPECT_EQ(Find(list, "anthropic")->Model, "claude-haiku-4-5");
  EXPECT_EQ(Find(list, "anthropic")->Protocol, "anthropic");
  EXPECT_EQ(Find(list, "openai")->Model, "gpt-4.1-mini");
  EXPECT_EQ(Find(list, "groq")->OfficialBaseURL, "https://api.groq.com/openai/v1");
  EXPECT_EQ(Find(list, "ollama")->OfficialBaseURL, "http://127.0.0.1:11434/v1");
  EXPECT_EQ(Find(list, "openai-compatible")->OfficialBaseURL, "");

  Json j = ToJson(*Find(list, "ollama"));
  EXPECT_FALSE(j.contains("keyUrl"));
  EXPECT_FALSE(j.contains("apiKey"));
  EXPECT_FALSE(j.contains("customHeaders"));
  EXPECT_EQ(j["maxConcurrency"], 3);
}

TEST(AIProvidersTest, SaveNormalisesEachFieldAndLeavesOthersAlone) {
  AIFixture f;
  f.Start();
  struct Case {
    const char* name;
    std::function<void(ProviderUpdateInput&)> edit;
    std::function<void(const ProviderConfig&)> check;
  };
  std::vector<Case> cases = {
      {"concurrency 0 -> 1", [](auto& in) { in.MaxConcurrency = 0; },
       [](const auto& p) { EXPECT_EQ(p.MaxConcurrency, 1); }},
      {"concurrency 25 -> 10", [](auto& in) { in.MaxConcurrency = 25; },
       [](const auto& p) { EXPECT_EQ(p.MaxConcurrency, 10); }},
      {"mode 'Custom' -> official", [](auto& in) { in.EndpointMode = "Custom"; },
       [](const auto& p) { EXPECT_EQ(p.EndpointMode, "official"); }},
      {"mode ' custom ' trimmed", [](auto& in) { in.EndpointMode = " custom "; },
       [](const auto& p) { EXPECT_EQ(p.EndpointMode, "custom"); }},
      {"effort 'max' -> off", [](auto& in) { in.ReasoningEffort = "max"; },
       [](const auto& p) { EXPECT_EQ(p.ReasoningEffort, "off"); }},
      {"effort high kept", [](auto& in) { in.ReasoningEffort = "high"; },
       [](const auto& p) { EXPECT_EQ(p.ReasoningEffort, "high"); }},
      {"texts trimmed", [](auto& in) {
         in.APIKey = "  sk-x \n";
         in.Model = " m1 ";
         in.CustomBaseURL = " http://h/v1 ";
       },
       [](const auto& p) {
         EXPECT_EQ(p.APIKey, "sk-x");
         EXPECT_EQ(p.Model, "m1");
         EXPECT_EQ(p.CustomBaseURL, "http://h/v1");
       }},
      {"blank model keeps the default", [](auto& in) { in.Model = "  "; },
       [](const auto& p) { EXPECT_EQ(p.Model, "gpt-4.1-mini"); }},
      {"headers cleaned in order", [](auto& in) {
         in.CustomHeaders = {{" X-Org ", " acme "}, {"  ", "dropped"}, {"X-B", "2"}};
       },
       [](const auto& p) {
         EXPECT_EQ(p.CustomHeaders, (std::vector<HeaderEntry>{{"X-Org", "acme"}, {"X-B", "2"}}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = f.Input("openai");
    in.Model = "";
    c.edit(in);
    auto list = f.manager->SaveProvider(in);
    ASSERT_TRUE(list) << list.error().message();
    c.check(*Find(*list, "openai"));
  }

  // Another provider saved later leaves the first as it was.
  auto deepseek = f.Input("deepseek");
  deepseek.Enabled = false;
  ASSERT_TRUE(f.manager->SaveProvider(deepseek));
  auto list = f.manager->ListProviders();
  EXPECT_TRUE(Find(list, "openai")->Enabled);
  EXPECT_EQ(Find(list, "openai")->CustomHeaders.size(), 2u);
  EXPECT_FALSE(Find(list, "deepseek")->Enabled);

  // An unknown id writes nothing.
  auto before = f.store->GetSetting(library::kSettingAIProviders).value();
  auto unknown = f.Input("nope\"x");
  auto r = f.manager->SaveProvider(unknown);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), R"(unknown AI provider "nope\"x")");
  EXPECT_EQ(f.store->GetSetting(library::kSettingAIProviders).value(), before);
}

TEST(AIProvidersTest, KeysAreSealedAtRestAndSurviveReopening) {
  AIFixture f;
  f.Start();
  auto in = f.Input("anthropic");
  in.APIKey = "sk-ant-very-secret";
  ASSERT_TRUE(f.manager->SaveProvider(in));
  f.manager.reset();
  f.store->Close();
  std::string raw = library::testutil::RawQuery(f.DbPath(), "SELECT value FROM settings WHERE key = 'ai.providers.v1'");
  EXPECT_FALSE(raw.empty());
  EXPECT_EQ(raw.find("sk-ant-very-secret"), std::string::npos);
  EXPECT_EQ(raw.find("anthropic"), std::string::npos);
  f.Start();
  EXPECT_EQ(Find(f.manager->ListProviders(), "anthropic")->APIKey, "sk-ant-very-secret");
}

TEST(AIProvidersTest, ConcurrentSavesOfDifferentProvidersAreAllKept) {
  AIFixture f;
  f.Start();
  const std::vector<std::string> ids = {"openai", "gemini", "deepseek", "openrouter", "xai", "mistral", "groq", "ollama"};
  {
    std::vector<std::jthread> threads;
    for (const auto& id : ids) {
      threads.emplace_back([&f, id] {
        for (int i = 1; i <= 5; ++i) {
          auto in = f.Input(id);
          in.MaxConcurrency = i;
          EXPECT_TRUE(f.manager->SaveProvider(in));
        }
      });
    }
  }
  auto list = f.manager->ListProviders();
  for (const auto& id : ids) {
    const auto* p = Find(list, id);
    EXPECT_TRUE(p->Enabled) << id;
    EXPECT_EQ(p->MaxConcurrency, 5) << id;
  }
}

TEST(AIProvidersTest, StoredValuesOutsideTheirRangesAreIgnored) {
  AIFixture f;
  f.Start();
  ASSERT_TRUE(f.store->SetSetting(library::kSettingAIProviders, R"({
    "openai": {"enabled": true, "endpointMode": "weird", "model": "  ", "reasoningEffort": "max",
               "maxConcurrency": 0, "apiKey": " k ", "customHeaders": [{"key": " ", "value": "v"}, {"key": "A", "value": " b "}]},
    "groq": {"enabled": true, "maxConcurrency": 11},
    "unknown": {"enabled": true}
  })"));
  auto list = f.manager->ListProviders();
  ASSERT_EQ(list.size(), 11u);
  const auto* openai = Find(list, "openai");
  EXPECT_TRUE(openai->Enabled);
  EXPECT_EQ(openai->EndpointMode, "official");
  EXPECT_EQ(openai->Model, "gpt-4.1-mini");
  EXPECT_EQ(openai->ReasoningEffort, "off");
  EXPECT_EQ(openai->MaxConcurrency, 3);
  EXPECT_EQ(openai->APIKey, "k");
  EXPECT_EQ(openai->CustomHeaders, (std::vector<HeaderEntry>{{"A", "b"}}));
  EXPECT_EQ(Find(list, "groq")->MaxConcurrency, 3);

  for (const char* bad : {"not json", "[1,2]", "   "}) {
    ASSERT_TRUE(f.store->SetSetting(library::kSettingAIProviders, bad));
    for (const auto& p : f.manager->ListProviders()) EXPECT_FALSE(p.Enabled) << bad << " " << p.ID;
  }
}

TEST(AIProvidersTest, ActiveProviderFollowsCatalogueOrderThenGenericThenEnvironment) {
  AIFixture f;
  f.Start();
  auto none = f.manager->ActiveProvider();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "当前未配置可用的 AI 翻译服务");

  // Enabled but without a key: not usable, so not active.
  auto groq = f.Input("groq");
  groq.APIKey = " ";
  ASSERT_TRUE(f.manager->SaveProvider(groq));
  EXPECT_FALSE(f.manager->ActiveProvider());

  // The generic entry filled in but switched off still serves.
  auto generic = f.Input("openai-compatible");
  generic.Enabled = false;
  ASSERT_TRUE(f.manager->SaveProvider(generic));
  auto active = f.manager->ActiveProvider();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->ID, "openai-compatible");
  EXPECT_TRUE(active->Enabled);

  // Two enabled and usable: the earlier in the catalogue wins.
  ASSERT_TRUE(f.manager->SaveProvider(f.Input("mistral")));
  ASSERT_TRUE(f.manager->SaveProvider(f.Input("deepseek")));
  EXPECT_EQ(f.manager->ActiveProvider()->ID, "deepseek");

  // The environment replaces the stored settings entirely.
  f.env["LUMAREAD_AI_BASE_URL"] = " http://10.0.0.1:9000/v1 ";
  f.env["LUMAREAD_AI_API_KEY"] = " env-key ";
  auto fromEnv = f.manager->ActiveProvider();
  ASSERT_TRUE(fromEnv);
  EXPECT_EQ(fromEnv->ID, "openai-compatible");
  EXPECT_EQ(fromEnv->Name, "Lumaread AI");
  EXPECT_EQ(fromEnv->CustomBaseURL, "http://10.0.0.1:9000/v1");
  EXPECT_EQ(fromEnv->APIKey, "env-key");
  EXPECT_EQ(fromEnv->Model, "auto/deepseek-v4.1-flash");
  EXPECT_EQ(fromEnv->EndpointMode, "custom");
  EXPECT_FALSE(fromEnv->RequiresKey);
  f.env["LUMAREAD_AI_MODEL"] = " m-env ";
  EXPECT_EQ(f.manager->ActiveProvider()->Model, "m-env");
  f.env["LUMAREAD_AI_BASE_URL"] = "  ";
  EXPECT_EQ(f.manager->ActiveProvider()->ID, "deepseek");
}

TEST(AIProvidersTest, HeadersAndCandidateEndpoints) {
  ProviderConfig p;
  p.Protocol = "openai";
  p.APIKey = " sk-1 ";
  p.CustomHeaders = {{"authorization", "Token custom"}, {"X-Org", "acme"}};
  EXPECT_EQ(applyProviderHeaders(p, true),
            (http::Headers{{"Content-Type", "application/json"}, {"Accept", "application/json"},
                           {"authorization", "Token custom"}, {"X-Org", "acme"}}));
  p.Protocol = "anthropic";
  p.APIKey = "";
  p.CustomHeaders = {{"ACCEPT", "text/plain"}};
  EXPECT_EQ(applyProviderHeaders(p, false),
            (http::Headers{{"anthropic-version", "2023-06-01"}, {"ACCEPT", "text/plain"}}));

  struct Row {
    std::string base;
    std::vector<std::string> want;
  };
  for (const auto& r : std::vector<Row>{
           {"http://h:8080", {"http://h:8080/chat/completions", "http://h:8080/v1/chat/completions"}},
           {"http://h/V1", {"http://h/V1/chat/completions"}},
           {"http://h/v1beta", {"http://h/v1beta/chat/completions"}},
           {"http://h/api/v4", {"http://h/api/v4/chat/completions"}},
           {"http://h/openai/x", {"http://h/openai/x/chat/completions"}},
           {"http://h/api", {"http://h/api/chat/completions", "http://h/api/v1/chat/completions"}},
       }) {
    EXPECT_EQ(buildCandidateEndpoints(r.base, "/chat/completions"), r.want) << r.base;
  }

  ProviderConfig q;
  q.OfficialBaseURL = "https://api.example/v1";
  q.EndpointMode = "official";
  q.CustomBaseURL = "http://custom/";
  EXPECT_EQ(EffectiveBaseURL(q), "https://api.example/v1");
  q.EndpointMode = "custom";
  EXPECT_EQ(EffectiveBaseURL(q), "http://custom");
  q.OfficialBaseURL = "";
  q.EndpointMode = "official";
  q.CustomBaseURL = " http://c// ";
  EXPECT_EQ(EffectiveBaseURL(q), "http://c");
}

TEST(AIProvidersTest, ConnectionTest) {
  AIFixture f;
  auto o = f.Options();
  o.test_limit = 1500ms;
  f.Start(o);

  // Configuration problems come back inside the result.
  auto unknown = f.manager->TestConnection(Context::Background(), "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), R"(unknown AI provider "nope")");
  auto noBase = f.manager->TestConnection(Context::Background(), "openai-compatible");
  ASSERT_TRUE(noBase);
  EXPECT_FALSE(noBase->OK);
  EXPECT_EQ(noBase->Message, "请先填写接口地址");
  EXPECT_EQ(f.manager->TestConnection(Context::Background(), "openai")->Message, "请先填写 API Key");

  // A good answer: latency in the message; custom header replaces the default.
  auto in = f.Input("openai-compatible");
  in.CustomHeaders = {{"Authorization", "Bearer from-header"}, {"X-Trace", "1"}};
  ASSERT_TRUE(f.manager->SaveProvider(in));
  auto ok = f.manager->TestConnection(Context::Background(), "openai-compatible");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->OK) << ok->Message;
  EXPECT_EQ(ok->Message, fmt::format("连接成功 ({} ms)", ok->LatencyMs));
  auto sent = f.provider.Requests().back();
  EXPECT_EQ(sent.path, "/v1/chat/completions");
  EXPECT_EQ(sent.Header("authorization"), "Bearer from-header");
  EXPECT_EQ(sent.Header("x-trace"), "1");
  EXPECT_EQ(sent.Header("content-type"), "application/json");
  auto body = ParseJson(sent.body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["model"], "test-model");
  EXPECT_EQ((*body)["max_tokens"], 1);
  EXPECT_EQ((*body)["messages"][0]["content"], "hi");

  // A base with a port and no version: 404 on the first candidate, then /v1.
  in.CustomHeaders = {};
  in.CustomBaseURL = f.provider.BaseUrl() + "/";
  ASSERT_TRUE(f.manager->SaveProvider(in));
  f.provider.server().ClearRequests();
  ok = f.manager->TestConnection(Context::Background(), "openai-compatible");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->OK) << ok->Message;
  auto reqs = f.provider.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/chat/completions");
  EXPECT_EQ(reqs[1].path, "/v1/chat/completions");
  EXPECT_EQ(reqs[1].Header("authorization"), "Bearer sk-test-key");

  // Anthropic protocol: /messages with x-api-key and the version header.
  auto ant = f.Input("anthropic");
  ASSERT_TRUE(f.manager->SaveProvider(ant));
  ok = f.manager->TestConnection(Context::Background(), "anthropic");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->OK) << ok->Message;
  sent = f.provider.Requests().back();
  EXPECT_EQ(sent.path, "/v1/messages");
  EXPECT_EQ(sent.Header("x-api-key"), "sk-test-key");
  EXPECT_EQ(sent.Header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(sent.Header("authorization"), "");

  // Remote failures, in the result and never as an error.
  struct Row {
    const char* name;
    AIProviderStandIn::Reply reply;
    std::string want;
  };
  std::vector<Row> rows = {
      {"401 with error.message", AIProviderStandIn::Raw(401, R"({"error":{"message":"invalid api key"}})"),
       "HTTP 401: invalid api key"},
      {"500 with top-level message", AIProviderStandIn::Raw(500, R"({"message":"boom"})"), "HTTP 500: boom"},
      {"502 plain text", AIProviderStandIn::Raw(502, "  bad gateway \n"), "HTTP 502: bad gateway"},
  };
  for (const auto& row : rows) {
    f.provider.SetScript([&](const auto&) { return row.reply; });
    auto r = f.manager->TestConnection(Context::Background(), "anthropic");
    ASSERT_TRUE(r) << row.name;
    EXPECT_FALSE(r->OK) << row.name;
    EXPECT_EQ(r->Message, row.want) << row.name;
    EXPECT_GE(r->LatencyMs, 0) << row.name;
  }
  // An answer slower than the test's limit.
  f.provider.SetScript([](const auto&) { return AIProviderStandIn::Answer("ok", 3s); });
  auto slow = f.manager->TestConnection(Context::Background(), "anthropic");
  ASSERT_TRUE(slow);
  EXPECT_FALSE(slow->OK);
  EXPECT_GE(slow->LatencyMs, 1400);
  EXPECT_LT(slow->LatencyMs, 2900);
  EXPECT_EQ(slow->Message, "AI 服务响应超时");

  // Nothing listening.
  int closedPort;
  {
    TestHttpServer gone;
    closedPort = gone.port();
  }
  in.CustomBaseURL = fmt::format("http://127.0.0.1:{}/v1", closedPort);
  ASSERT_TRUE(f.manager->SaveProvider(in));
  auto refused = f.manager->TestConnection(Context::Background(), "openai-compatible");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->OK);
  EXPECT_EQ(refused->Message, "AI 服务连接失败，请检查网络和接口地址") << "a sentence, not the address";
  in.CustomBaseURL = "not a url";
  ASSERT_TRUE(f.manager->SaveProvider(in));
  auto bad = f.manager->TestConnection(Context::Background(), "openai-compatible");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->OK);
  EXPECT_EQ(bad->LatencyMs, 0);
  EXPECT_EQ(bad->Message, "AI 接口地址无效");
}

TEST(AIProvidersTest, KeysNeverFollowARedirectToAnotherHost) {
  AIFixture f;
  f.Start();
  TestHttpServer front;
  front.Redirect("/v1/chat/completions", 307, f.provider.BaseUrl() + "/v1/chat/completions");
  auto in = f.Input("openai-compatible");
  in.CustomBaseURL = front.BaseUrl() + "/v1";
  in.CustomHeaders = {{"X-Secret", "also-private"}};
  ASSERT_TRUE(f.manager->SaveProvider(in));
  auto r = f.manager->TestConnection(Context::Background(), "openai-compatible");
  ASSERT_TRUE(r);
  ASSERT_EQ(front.Requests().size(), 1u);
  EXPECT_EQ(front.Requests()[0].Header("authorization"), "Bearer sk-test-key");
  auto reached = f.provider.Requests();
  ASSERT_EQ(reached.size(), 1u);
  EXPECT_EQ(reached[0].Header("authorization"), "");
  EXPECT_EQ(reached[0].Header("x-secret"), "");
}

TEST(AIProvidersTest, ModelListForms) {
  struct Row {
    const char* body;
    std::vector<std::string> want;
  };
  for (const auto& r : std::vector<Row>{
           {R"({"data":[{"id":"b"},{"id":" a "},{"id":"b"}]})", {"a", "b"}},
           {R"({"models":[{"name":"llama3:8b","model":"x"},{"id":"","name":"qwen"}]})", {"llama3:8b", "qwen"}},
           {R"({"data":[{"id":"z"}],"models":[{"name":"y"}]})", {"y", "z"}},
           {R"(["b"," a ","", "b"])", {"a", "b"}},
           {R"([{"id":"m2"},{"name":"m1"}])", {"m1", "m2"}},
           {R"({"data":[]})", {}},
           {"not json", {}},
       }) {
    EXPECT_EQ(parseModelList(r.body), r.want) << r.body;
  }
}

TEST(AIProvidersTest, FetchModels) {
  AIFixture f;
  f.Start();
  EXPECT_EQ(f.manager->FetchModels(Context::Background(), "openai-compatible").error().message(), "请先填写接口地址");
  EXPECT_EQ(f.manager->FetchModels(Context::Background(), "openai").error().message(), "请先填写 API Key");
  EXPECT_EQ(f.manager->FetchModels(Context::Background(), "x").error().message(), R"(unknown AI provider "x")");

  f.UseStandIn();
  auto models = f.manager->FetchModels(Context::Background(), "openai-compatible");
  ASSERT_TRUE(models) << models.error().message();
  EXPECT_THAT(*models, ElementsAre("model-a", "model-b"));
  auto sent = f.provider.Requests().back();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.Header("authorization"), "Bearer sk-test-key");
  EXPECT_EQ(sent.Header("content-type"), "");

  // Unversioned base: /models answers 404, /v1/models serves.
  auto in = f.Input("openai-compatible");
  in.CustomBaseURL = f.provider.BaseUrl();
  ASSERT_TRUE(f.manager->SaveProvider(in));
  models = f.manager->FetchModels(Context::Background(), "openai-compatible");
  ASSERT_TRUE(models) << models.error().message();
  EXPECT_EQ(models->size(), 2u);

  // An empty list from the last candidate is no error; an empty list before
  // it moves on.
  f.provider.SetModels(200, R"({"data":[]})");
  models = f.manager->FetchModels(Context::Background(), "openai-compatible");
  ASSERT_TRUE(models) << models.error().message();
  EXPECT_TRUE(models->empty());
  f.provider.server().ReplyJson("/models", 200, "[]");
  f.provider.SetModels(404, "{}");
  auto none = f.manager->FetchModels(Context::Background(), "openai-compatible");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "HTTP 404: {}");

  f.provider.SetModels(401, R"({"error":{"message":"bad key"}})");
  in.CustomBaseURL = f.provider.BaseUrl() + "/v1";
  ASSERT_TRUE(f.manager->SaveProvider(in));
  none = f.manager->FetchModels(Context::Background(), "openai-compatible");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "HTTP 401: bad key");

  // Ollama falls back to its own listing.
  f.provider.SetModels(404, "{}");
  auto ollama = f.Input("ollama");
  ollama.APIKey = "";
  ASSERT_TRUE(f.manager->SaveProvider(ollama));
  f.provider.server().ReplyJson("/api/tags", 200, R"({"models":[{"name":"qwen2.5:7b"},{"name":"gemma3:4b"}]})");
  models = f.manager->FetchModels(Context::Background(), "ollama");
  ASSERT_TRUE(models) << models.error().message();
  EXPECT_THAT(*models, ElementsAre("gemma3:4b", "qwen2.5:7b"));
  EXPECT_EQ(f.provider.Requests().back().Header("authorization"), "");
}

}  // namespace
}  // namespace lumaread::ai
