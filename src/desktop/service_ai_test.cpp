/*
 * Runs the translation methods by name through a real service, store, task manager and AI manager,
 * with a loopback server standing in for the provider. The fixture builds a library in a temporary
 * folder; a test saves provider settings, calls a method, then compares the returned JSON, the
 * files beside the video and the events on the task stream. Reading the events empties the queue,
 * so each check covers what was announced since the one before. The last test uses the same
 * managers but enters through the post-download hook instead of the service.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/manager.h"
#include "core/event_hub.h"
#include "desktop/post_download.h"
#include "desktop/service.h"
#include "desktop/service_ai.h"
#include "library/store.h"
#include "tasks/manager.h"
#include "tests/support/ai_provider_stand_in.h"
#include "tests/support/temp_dir.h"
#include "toolchain/manager.h"

namespace lumaread::desktop {
namespace {

using namespace std::chrono_literals;
using lumaread::testing::AIProviderStandIn;
using lumaread::testing::ReadAll;
using lumaread::testing::TempDir;
using ::testing::HasSubstr;

// The service over real managers and a library folder, translating through
// a loopback provider.
struct TranslationFixture {
  // Declaration order matters: members are destroyed from the bottom up, so the subscription and
  // the service go before the managers they refer to, and the folder is removed last.
  TempDir dir;
  AIProviderStandIn provider;
  std::unique_ptr<library::Store> store;
  std::unique_ptr<toolchain::Manager> tools;
  std::unique_ptr<tasks::Manager> tasks;
  std::unique_ptr<ai::Manager> translation;
  std::unique_ptr<DesktopService> service;
  EventHub::Subscription events;

  TranslationFixture() {
    auto s = library::Store::Open(dir / "app" / "lumaread.db", dir / "lib");
    EXPECT_TRUE(s) << s.error().message();
    store = std::move(*s);
    tools = std::make_unique<toolchain::Manager>(dir / "app");
    tasks = std::make_unique<tasks::Manager>(*store, *tools);
    ai::Manager::Options o;
    // The lookup reports each variable as unset, so the environment of the machine running the
    // tests cannot supply a key here and change what counts as a usable provider.
    o.getenv = [](const char*) { return std::optional<std::string>(); };
    translation = std::make_unique<ai::Manager>(*store, o);
    // Subscribing before the service takes any call means that the first call's events are already
    // caught.
    events = tasks->Subscribe();
    ServiceConfig cfg;
    cfg.version = "0.1.1";
    cfg.store = store.get();
    cfg.tasks = tasks.get();
    cfg.toolchain = tools.get();
    cfg.ai = translation.get();
    service = std::make_unique<DesktopService>(std::move(cfg));
  }

  Result<Json> Call(std::string_view name, Json args = Json::array()) { return service->CallByName(name, args); }

  std::vector<Event> Drain() {
    // Waits up to 100 ms for each next event and stops at the first gap. An empty result therefore
    // means that nothing came within 100 ms, and each event read is gone for later checks.
    std::vector<Event> out;
    while (auto e = events.queue().NextFor(100ms)) out.push_back(*e);
    return out;
  }

  // The base URL leads to the loopback server. With the default of 2, both batches of a 30-cue
  // track may run at the same time, so tests must not rely on which one finishes first.
  Json ProviderInput(int concurrency = 2) {
    return Json{{"id", "openai-compatible"},
                {"enabled", true},
                {"endpointMode", "custom"},
                {"customBaseUrl", provider.BaseUrl() + "/v1"},
                {"apiKey", "sk-desk"},
                {"model", "m"},
                {"reasoningEffort", "low"},
                {"maxConcurrency", concurrency},
                {"customHeaders", Json::array({{{"key", "X-Org"}, {"value", "acme"}}})}};
  }

  // A video folder in the library with a 30-cue English track.
  std::filesystem::path AddVideo(const std::string& id) {
    std::string srt;
    // Cue i runs from second i to i.9, so cue 30 is "00:00:30,000 --> 00:00:30,900"; staying below
    // 60 keeps the seconds field valid. Thirty cues are enough for two batches, the second
    // starting at cue 21.
    for (int i = 1; i <= 30; ++i) srt += fmt::format("{}\n00:00:{:02},000 --> 00:00:{:02},900\nCue {}\n\n", i, i, i, i);
    auto en = dir.Write("lib/" + id + "/video.en.srt", srt);
    dir.Write("lib/" + id + "/video.mp4", "mp4");
    library::VideoItem v;
    v.VideoID = id;
    v.Title = "Talk";
    v.FolderPath = (dir / "lib" / id).string();
    v.MediaPath = v.FolderPath + "/video.mp4";
    // The "en" entry has to name the file written above, because a run without an English track
    // ends before any request is sent.
    v.Subtitles = {{"en", "video.en.srt", en.string(), "srt", false}};
    EXPECT_TRUE(store->UpsertVideo(v));
    return dir / "lib" / id;
  }
};

TEST(DesktopTranslationTest, ProviderSettingsThroughTheService) {
  TranslationFixture f;
  auto list = f.Call("ListAIProviders");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 11u);
  EXPECT_EQ((*list)[0]["id"], "openai");
  // Without a saved key the field is left out altogether, not sent as an empty string.
  EXPECT_FALSE((*list)[0].contains("apiKey"));
  // At this point each listed provider is either disabled or lacks a key it requires.
  EXPECT_EQ(f.Call("HasUsableAIProvider").value(), false);

  // Asks for 40 parallel requests to reach the upper limit; the answer below holds 10.
  auto saved = f.Call("SaveAIProvider", Json::array({f.ProviderInput(40)}));
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(f.Call("HasUsableAIProvider").value(), true);
  // A reference into the answer, so `saved` has to live as long as it is used. The generic
  // provider is the last in the list.
  const Json& generic = saved->back();
  EXPECT_EQ(generic["apiKey"], "sk-desk");
  EXPECT_EQ(generic["maxConcurrency"], 10);
  EXPECT_EQ(generic["customHeaders"][0]["key"], "X-Org");

  auto test = f.Call("TestAIProviderConnection", Json::array({"openai-compatible"}));
  ASSERT_TRUE(test) << test.error().message();
  EXPECT_EQ((*test)["ok"], true);
  // The latency differs from run to run, so the expected text is built from the number in the same
  // answer.
  EXPECT_EQ((*test)["message"], fmt::format("连接成功 ({} ms)", (*test)["latencyMs"].get<int64_t>()));
  // Must come before the model list is fetched, while the newest request is still the connection
  // test's. It shows that a saved custom header travels with the request.
  EXPECT_EQ(f.provider.Requests().back().Header("x-org"), "acme");
  auto models = f.Call("FetchAIProviderModels", Json::array({"openai-compatible"}));
  ASSERT_TRUE(models) << models.error().message();
  EXPECT_EQ(*models, Json::array({"model-a", "model-b"}));

  // An unknown ID passes the argument check and is refused by the manager with its own message,
  // while values of the wrong type end as "invalid arguments".
  EXPECT_EQ(f.Call("TestAIProviderConnection", Json::array({"nope"})).error().message(), R"(unknown AI provider "nope")");
  EXPECT_EQ(f.Call("SaveAIProvider", Json::array({"text"})).error().message(), "invalid arguments");
  // A number sent as text is refused, not converted: "3" is no valid concurrency.
  EXPECT_EQ(f.Call("SaveAIProvider", Json::array({{{"id", "openai"}, {"maxConcurrency", "3"}}})).error().message(),
            "invalid arguments");
  EXPECT_EQ(f.Call("FetchAIProviderModels", Json::array({42})).error().message(), "invalid arguments");
  // The translation settings: defaults, then a clamped time-out and a cleaned glossary.
  EXPECT_EQ(f.Call("GetTranslationSettings").value(), (Json{{"localTimeoutSec", 180}, {"glossary", Json::array()}}));
  // 5000 seconds come back as 900, " Mira " as "Mira", and the entry with the empty term is
  // dropped, so two glossary entries become one.
  auto settings = f.Call("SaveTranslationSettings",
                         Json::array({{{"localTimeoutSec", 5000},
                                       {"glossary", Json::array({{{"term", " Mira "}, {"translation", "ミラ"}},
                                                                 {{"term", ""}, {"translation", "x"}}})}}}));
  ASSERT_TRUE(settings) << settings.error().message();
  EXPECT_EQ(*settings, (Json{{"localTimeoutSec", 900},
                             {"glossary", Json::array({{{"term", "Mira"}, {"translation", "ミラ"}}})}}));
  // Reading the settings again shows that the cleaned values were kept and not merely echoed by
  // the save.
  EXPECT_EQ(f.Call("GetTranslationSettings").value(), *settings);
  EXPECT_EQ(f.Call("SaveTranslationSettings", Json::array({{{"glossary", "x"}}})).error().message(), "invalid arguments");
  // Provider settings changes announce nothing.
  EXPECT_TRUE(f.Drain().empty());
}

TEST(DesktopTranslationTest, TranslatesBesideTheVideoAndAnnouncesIt) {
  TranslationFixture f;
  auto folder = f.AddVideo("talk0001");
  ASSERT_TRUE(f.Call("SaveAIProvider", Json::array({f.ProviderInput()})));

  // This ID is refused before a run begins and so adds no report; the exact count of five events
  // below depends on that.
  EXPECT_EQ(f.Call("TranslateVideoSubtitles", Json::array({"../x", "ja"})).error().message(), "invalid video ID");
  auto out = f.Call("TranslateVideoSubtitles", Json::array({"talk0001", "ja"}));
  ASSERT_TRUE(out) << out.error().message();
  // The new track is appended: English stays at index 0 and Japanese follows at index 1.
  ASSERT_EQ((*out)["subtitles"].size(), 2u);
  EXPECT_EQ((*out)["subtitles"][1]["language"], "ja");
  EXPECT_EQ((*out)["subtitles"][1]["fileName"], "video.ja.srt");
  EXPECT_EQ((*out)["subtitles"][1]["path"], (folder / "video.ja.srt").string());
  std::string written = ReadAll(folder / "video.ja.srt");
  EXPECT_THAT(written, HasSubstr("30\n00:00:30,000 --> 00:00:30,900\n[Japanese] Cue 30\n"));
  auto events = f.Drain();
  // Progress per batch on "ai.translate" (two batches), then the record.
  ASSERT_EQ(events.size(), 5u);
  std::vector<std::string> stages;
  // Stops one short of the end, because the last event is the saved record and has no stage.
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].type, "ai.translate");
    EXPECT_EQ(events[i].payload["videoId"], "talk0001");
    EXPECT_EQ(events[i].payload["total"], 2);
    // The mark is set for automatic runs alone; a run asked for through the service leaves the
    // field out.
    EXPECT_FALSE(events[i].payload.contains("auto"));
    stages.push_back(events[i].payload["stage"]);
  }
  // Three "translating" reports and the closing "ready" make four, and the record brings the total
  // to five.
  EXPECT_EQ(stages, (std::vector<std::string>{"translating", "translating", "translating", "ready"}));
  EXPECT_EQ(events[3].payload["done"], 2);
  EXPECT_EQ(events[3].payload["percent"], 100.0);
  EXPECT_EQ(events.back().type, "video.updated");
  // The service broadcasts the same JSON that it returns, so the caller and the other listeners
  // see one record.
  EXPECT_EQ(events.back().payload, *out);
  // The run is already over, so there is nothing left to cancel.
  EXPECT_EQ(f.Call("CancelTranslation", Json::array({"talk0001"})).value(), false);
  // The item file in the folder follows the record.
  EXPECT_THAT(ReadAll(folder / "item.json"), HasSubstr("video.ja.srt"));

  // The second batch fails: nothing written, record and events unchanged.
  f.provider.SetScript([](const AIProviderStandIn::Call& c) {
    // "Cue 21" opens the second batch, so the first one (cues 1 to 20) is translated and the other
    // fails. That proves a half-finished run leaves no file behind.
    if (c.lines.front() == "Cue 21") return AIProviderStandIn::Raw(400, R"({"error":{"message":"slow down"}})");
    return AIProviderStandIn::Translated(c);
  });
  auto before = f.store->GetVideo("talk0001");
  auto failed = f.Call("TranslateVideoSubtitles", Json::array({"talk0001", "ko"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "AI 翻译失败: slow down");
  EXPECT_FALSE(std::filesystem::exists(folder / "video.ko.srt"));
  EXPECT_EQ(f.store->GetVideo("talk0001")->value(), before->value());
  // With two batches in flight the number of progress reports before the failure is not fixed, so
  // the last event is checked and not the count. A record event after it would show up here.
  events = f.Drain();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().type, "ai.translate");
  EXPECT_EQ(events.back().payload["stage"], "failed");
  EXPECT_EQ(events.back().payload["error"], "AI 翻译失败: slow down");
}

TEST(DesktopTranslationTest, PostDownloadHookTranslatesVideosWithEnglishSubtitles) {
  TranslationFixture f;
  auto folder = f.AddVideo("hook0001");
  ASSERT_TRUE(f.Call("SaveAIProvider", Json::array({f.ProviderInput()})));
  PostDownloadDeps deps;
  // The hook's own events go to the same stream as the translation's reports, so one drain sees
  // both in order.
  deps.publish = [&](std::string type, Json payload) { f.tasks->Broadcast(std::move(type), std::move(payload)); };
  deps.translate = PostDownloadTranslation(*f.translation, *f.tasks);
  tasks::EnqueueRequest req;
  req.AutoTranslate = true;
  req.TranslateTargetLang = "es";

  // Without English subtitles (and no transcription asked) nothing runs.
  RunPostDownloadHook(deps, Context::Background(), "hook0001", req, false);
  EXPECT_EQ(f.provider.Calls(), 0u);
  EXPECT_TRUE(f.Drain().empty());

  RunPostDownloadHook(deps, Context::Background(), "hook0001", req, true);
  // One request for each of the two batches.
  EXPECT_EQ(f.provider.Calls(), 2u);
  EXPECT_THAT(ReadAll(folder / "video.es.srt"), HasSubstr("[Spanish] Cue 1\n"));
  auto events = f.Drain();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().type, "video.updated");
  EXPECT_EQ(events.back().payload["subtitles"].back()["language"], "es");
  EXPECT_EQ(events.front().type, "ai.translate");
  EXPECT_EQ(events.front().payload["auto"], true);

  // A failed translation reaches the card: a "failed" report marked automatic.
  f.provider.SetScript([](const auto&) { return AIProviderStandIn::Raw(400, R"({"error":{"message":"no such model"}})"); });
  // A new target language, since the Spanish file already exists and would make the check for a
  // missing file below meaningless.
  req.TranslateTargetLang = "de";
  RunPostDownloadHook(deps, Context::Background(), "hook0001", req, true);
  events = f.Drain();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().type, "ai.translate");
  EXPECT_EQ(events.back().payload["stage"], "failed");
  EXPECT_EQ(events.back().payload["auto"], true);
  EXPECT_EQ(events.back().payload["target"], "de");
  EXPECT_EQ(events.back().payload["error"], "AI 翻译失败: no such model");
  EXPECT_FALSE(std::filesystem::exists(folder / "video.de.srt"));

  // A failure before any request (no provider) is announced the same way.
  f.translation->SaveProvider({"openai-compatible", false, "custom", "", "", "", "off", 1, {}});
  RunPostDownloadHook(deps, Context::Background(), "hook0001", req, true);
  events = f.Drain();
  // Exactly one event: the run failed without reporting anything, so RunTranslation builds the
  // "failed" report itself from the returned error.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["stage"], "failed");
  EXPECT_EQ(events[0].payload["error"], "当前未配置可用的 AI 翻译服务");
}

}  // namespace
}  // namespace lumaread::desktop
