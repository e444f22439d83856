/*
 * Checks the speech methods and the post-download hook. The service tests call by name into real
 * managers whose model downloads come from a loopback server, and compare the answers with the
 * events on the task stream. The hook tests replace transcription and translation with recording
 * functions, so that they can check which steps ran, in what order, and what was published. One
 * test joins the two: real model downloads under a hook whose later steps are recorded. Reading
 * events removes them from the queue, so the order of calls and reads matters throughout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>

#include "asr/manager.h"
#include "core/event_hub.h"
#include "desktop/post_download.h"
#include "desktop/service.h"
#include "library/store.h"
#include "tasks/manager.h"
#include "tests/support/temp_dir.h"
#include "core/crypto.h"
#include "tests/support/test_http_server.h"
#include "toolchain/manager.h"

namespace lumaread::desktop {
namespace {

using namespace std::chrono_literals;
using lumaread::testing::TempDir;
using lumaread::testing::TestHttpServer;

// The service over real managers, with the model mirrors on a loopback server.
struct SpeechFixture {
  // Members are destroyed from the bottom up: the subscription and the service go first, then the
  // managers, and the server and folder outlast everything that uses them.
  TempDir dir;
  TestHttpServer server;
  std::unique_ptr<library::Store> store;
  std::unique_ptr<toolchain::Manager> tools;
  std::unique_ptr<tasks::Manager> tasks;
  std::unique_ptr<asr::Manager> speech;
  std::unique_ptr<DesktopService> service;
  EventHub::Subscription events;

  SpeechFixture() {
    auto s = library::Store::Open(dir / "app" / "lumaread.db", dir / "lib");
    EXPECT_TRUE(s) << s.error().message();
    store = std::move(*s);
    tools = std::make_unique<toolchain::Manager>(dir / "app");
    tasks = std::make_unique<tasks::Manager>(*store, *tools);
    asr::Options o;
    // Both download sources lead to the loopback server, so either mirror setting keeps model
    // downloads on this machine.
    o.huggingface_base = server.Url("/hf");
    o.hf_mirror_base = server.Url("/mirror");
    // The listing with each file's size and SHA-256: the bytes the tests serve.
    auto entry = [](const std::string& name, const std::string& bytes) {
      // The real length and hash stand in the "lfs" part. The outer size is a fixed 135, which
      // matches none of the bodies served here.
      return Json{{"path", name}, {"size", 135}, {"lfs", {{"oid", crypto::Sha256Hex(bytes)}, {"size", bytes.size()}}}};
    };
    // These bytes have to agree with what a test serves: the tiny model succeeds only if its body
    // is the same 200000 times 'w'. The bodies for base and small are never delivered whole.
    const std::string listing = Json::array({entry("ggml-tiny.bin", std::string(200000, 'w')),
                                             entry("ggml-base.bin", std::string(10000, 'm')),
                                             entry("ggml-small.bin", "small")})
                                    .dump();
    server.Reply("/index", 200, listing, {}, "application/json");
    o.huggingface_index = o.hf_mirror_index = server.Url("/index");
    // No reply is set up for this path, so the voice-activity listing cannot be had from either
    // source.
    o.huggingface_vad_index = o.hf_mirror_vad_index = server.Url("/no-vad-here");
    // An hour is longer than a test lasts, so no timed report slips in between and the events can
    // be counted exactly.
    o.progress_interval = 1h;  // first read and the final report only
    speech = std::make_unique<asr::Manager>(dir / "app", *store, *tools, o);
    // Subscribed before the service exists, so the first call's events are not missed.
    events = tasks->Subscribe();
    ServiceConfig cfg;
    cfg.version = "0.1.1";
    cfg.store = store.get();
    cfg.tasks = tasks.get();
    cfg.toolchain = tools.get();
    cfg.asr = speech.get();
    service = std::make_unique<DesktopService>(std::move(cfg));
  }

  Result<Json> Call(std::string_view name, Json args = Json::array()) { return service->CallByName(name, args); }

  // Events announced so far (waits briefly for stragglers).
  std::vector<Event> Drain() {
    // The 50 ms wait starts again with each event, and the first gap ends the loop.
    std::vector<Event> out;
    while (auto e = events.queue().NextFor(50ms)) out.push_back(*e);
    return out;
  }
  // Waits for the first event of this type; the ones before it are returned too.
  std::vector<Event> Until(const std::string& type) {
    std::vector<Event> out;
    // The 20 seconds apply to each event, not to the whole wait. After a time-out the list comes
    // back without the wanted type, so a caller that depends on it has to check the last entry.
    // Later events stay in the queue.
    while (auto e = events.queue().NextFor(20s)) {
      out.push_back(*e);
      if (e->type == type) break;
    }
    return out;
  }
};

// Reduces events to their types in order of arrival, so a whole sequence can be compared at once.
std::vector<std::string> Types(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.type);
  return out;
}

TEST(SpeechServiceTest, StatusAndSettersAnnounceOnlySuccess) {
  SpeechFixture f;
  auto status = f.Call("GetASRStatus");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["models"].size(), 11u);  // the seven, then four English-only
  // A default model is named as active although none has been downloaded yet.
  EXPECT_EQ((*status)["activeModel"], "large-v3-turbo-q5_0");

  // Blanks around a model ID are dropped: " base " selects "base".
  auto set = f.Call("SetActiveASRModel", Json::array({" base "}));
  ASSERT_TRUE(set);
  EXPECT_EQ((*set)["activeModel"], "base");
  // Mirror names are matched without regard to case and come back in lower case.
  auto mirror = f.Call("SetASRMirror", Json::array({"HF-Mirror"}));
  ASSERT_TRUE(mirror);
  EXPECT_EQ((*mirror)["mirror"], "hf-mirror");
  auto events = f.Drain();
  ASSERT_EQ(Types(events), (std::vector<std::string>{"asr.updated", "asr.updated"}));
  // Each event carries the whole status, so the second one shows the new mirror.
  EXPECT_EQ(events[1].payload["mirror"], "hf-mirror");

  // Unlike mirror names, model IDs keep their case: "Base" is not "base".
  auto bad = f.Call("SetActiveASRModel", Json::array({"Base"}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unknown whisper model \"Base\"");
  EXPECT_FALSE(f.Call("SetASRMirror", Json::array({42})));
  // Neither the unknown model nor the argument of the wrong type announced anything.
  EXPECT_TRUE(f.Drain().empty());

  // The voice-activity switch and the thread override.
  auto vad = f.Call("SetASRVadEnabled", Json::array({false}));
  ASSERT_TRUE(vad);
  EXPECT_EQ((*vad)["vad"]["enabled"], false);
  auto threads = f.Call("SetASRThreads", Json::array({1}));
  ASSERT_TRUE(threads);
  EXPECT_EQ((*threads)["threads"], 1);
  // The status holds the setting and the thread count as two fields; with an override of 1 they
  // agree.
  EXPECT_EQ((*threads)["threadsSetting"], 1);
  EXPECT_EQ(Types(f.Drain()), (std::vector<std::string>{"asr.updated", "asr.updated"}));
  for (const char* bad_args : {R"(["no"])", R"([-1])", R"([1.5])", R"([])"}) {
    // The second character of the text picks the method: a quote in ["no"] means the switch, while
    // '-', '1' and ']' in the other three go to the thread setting.
    EXPECT_FALSE(f.Call(bad_args[1] == '"' ? "SetASRVadEnabled" : "SetASRThreads", Json::parse(bad_args))) << bad_args;
  }
  // The switch takes a boolean alone; 1 is not read as true.
  EXPECT_FALSE(f.Call("SetASRVadEnabled", Json::array({1})));
  EXPECT_TRUE(f.Drain().empty());
}

TEST(SpeechServiceTest, DownloadPublishesEachReportTwiceThenTheStatus) {
  SpeechFixture f;
  // The same bytes as in the fixture's listing, so that size and hash agree.
  f.server.ServeBytes("/hf/ggml-tiny.bin", std::string(200000, 'w'));
  auto result = f.Call("DownloadASRModel", Json::array({"tiny"}));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ((*result)["models"][0]["downloaded"], true);
  auto events = f.Drain();
  // Two reports, the first read and the final one, each under two types, make four events; the
  // status is the fifth.
  ASSERT_EQ(Types(events), (std::vector<std::string>{"asr.model.download", "asr.progress", "asr.model.download",
                                                     "asr.progress", "asr.updated"}));
  EXPECT_EQ(events[0].payload, events[1].payload);
  EXPECT_EQ(events[2].payload["done"], true);
  EXPECT_EQ(events[2].payload["downloadedBytes"], 200000);
  // The first model to be downloaded has become the active one, in place of the default that was
  // never downloaded.
  EXPECT_EQ(events[4].payload["activeModel"], "tiny");

  // A failed download announces the failure, then the status.
  auto missing = f.Call("DownloadASRModel", Json::array({"small"}));
  ASSERT_FALSE(missing);
  // No reply is set up for the small model's path, so the server answers 404.
  EXPECT_EQ(missing.error().message(), "download Small: HTTP 404");
  events = f.Drain();
  ASSERT_EQ(Types(events), (std::vector<std::string>{"asr.model.download", "asr.updated"}));
  // The service builds this report itself from the ID and the error, which is why all the counters
  // are zero. It goes out under the download type alone, without the "asr.progress" twin.
  EXPECT_EQ(events[0].payload, Json::parse(R"({"modelId":"small","percent":0.0,"downloadedBytes":0,
                                               "totalBytes":0,"done":false,"error":"download Small: HTTP 404"})"));

  // Delete announces the status whatever the outcome.
  ASSERT_TRUE(f.Call("DeleteASRModel", Json::array({"tiny"})));
  // Asks the manager directly, so the check does not rest on the announced status.
  EXPECT_FALSE(f.speech->IsModelDownloaded("tiny"));
  EXPECT_FALSE(f.Call("DeleteASRModel", Json::array({"nope"})));
  // One status for the delete that worked and one for the unknown model.
  EXPECT_EQ(Types(f.Drain()), (std::vector<std::string>{"asr.updated", "asr.updated"}));
}

TEST(SpeechServiceTest, SecondDownloadOfTheSameModelAndCancel) {
  SpeechFixture f;
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by `mu`: the server's thread waits for it while the test thread goes on.
  bool release = false;
  // Shared, because the handler and the content provider inside it each keep the body alive beyond
  // the call that made them.
  auto body = std::make_shared<std::string>(10000, 'm');
  f.server.Handle("GET", "/hf/ggml-base.bin", [&, body](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(body->size(), "application/octet-stream",
                             [&, body](size_t offset, size_t, httplib::DataSink& sink) {
                               // Sends 1000 of the promised 10000 bytes and then holds the
                               // connection open. The download has thus begun but cannot finish,
                               // which gives the second call and the cancel time to act.
                               if (offset == 0) sink.write(body->data(), 1000);
                               std::unique_lock lock(mu);
                               // The limit keeps the server's thread from waiting forever if the
                               // test stops early.
                               cv.wait_for(lock, 30s, [&] { return release; });
                               // False breaks off the response, so the body is never completed.
                               return false;
                             });
  });
  // The call blocks until the download ends, so it needs its own thread. Without
  // std::launch::async it could be put off until get(), and the wait below would see no progress.
  auto first = std::async(std::launch::async, [&] { return f.Call("DownloadASRModel", Json::array({"base"})); });
  // The second call must not come before the first download is under way, or it would start one of
  // its own.
  f.Until("asr.progress");  // the body is flowing

  auto second = f.Call("DownloadASRModel", Json::array({"base"}));
  ASSERT_FALSE(second);
  // Refused at once. The service announces the status for it but no failed download.
  EXPECT_EQ(second.error().message(), "model is already downloading");
  // The first chunk may reach the client in two reads; a late second progress report can come first.
  auto events = f.Until("asr.updated");
  // The wait may have timed out, so both the presence and the type of the last event are asserted
  // before its payload is read.
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().type, "asr.updated");
  // Index 1 is the base model. The status sent by the refused call still shows the first download
  // running.
  EXPECT_EQ(events.back().payload["models"][1]["downloading"], true);

  ASSERT_TRUE(f.Call("CancelASRModelDownload", Json::array({"base"})));
  // Fetched before the server is released: the cancel has to end a download that is stuck waiting
  // for data, not one that happens to receive more.
  auto result = first.get();
  {
    // Changed under the lock, so the waiting thread cannot miss it between its check and its
    // sleep. The notification then frees the server's thread without the 30-second wait.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().IsCanceled());
  // The cancel call's own report races the download's end (its error, then the status): find each.
  events = f.Drain();
  // Gives a position, which equals the number of events when nothing matches; the ASSERT_LT lines
  // below use that to tell found from missing.
  auto find = [&](auto pred) { return std::find_if(events.begin(), events.end(), pred) - events.begin(); };
  // Events of other types count as having no error, so the searches below can look at the text
  // alone.
  auto error = [](const Event& e) { return e.type == "asr.model.download" ? e.payload.value("error", "") : ""; };
  auto canceled = find([&](const Event& e) { return error(e) == "canceled"; });
  // The download's own error merely contains "context canceled", while the cancel call's report is
  // exactly "canceled"; that tells the two apart.
  auto ended = find([&](const Event& e) { return error(e).find("context canceled") != std::string::npos; });
  auto status = find([](const Event& e) { return e.type == "asr.updated"; });
  ASSERT_LT(canceled, std::ssize(events));
  ASSERT_LT(ended, std::ssize(events));
  ASSERT_LT(status, std::ssize(events));
  // One call sends these two in sequence, so their order is fixed. The cancel call's report may
  // fall before, between or after them.
  EXPECT_LT(ended, status);
  // Two reports with an error in all: the refused second call must not have added a third.
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [&](const Event& e) { return !error(e).empty(); }), 2);

  // Cancelling with nothing running still announces it.
  ASSERT_TRUE(f.Call("CancelASRModelDownload", Json::array({"large-v3"})));
  // No download ran, so no other call adds an event and the count is exact.
  events = f.Drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, Json::parse(R"({"modelId":"large-v3","percent":0.0,"downloadedBytes":0,
                                               "totalBytes":0,"done":false,"error":"canceled"})"));
}

TEST(SpeechServiceTest, TranscribeChecksItsArguments) {
  SpeechFixture f;
  // The rows follow the order of the checks. "../etc" fails at the ID; "abcd1234" passes it, and
  // then `modelId` 3 fails while the options are parsed; with valid options the call reaches the
  // manager, which does not know the video.
  struct Row {
    const char* method;
    Json args;
    const char* error;
  } rows[] = {
      {"TranscribeVideo", Json::array({"../etc"}), "invalid video ID"},
      {"TranscribeVideo", Json::array({7}), "invalid arguments"},
      {"TranscribeVideoWithOptions", Json::array({"abcd1234", Json{{"modelId", 3}}}), "invalid arguments"},
      {"TranscribeVideoWithOptions", Json::array({"abcd1234", Json{{"smartSegment", true}}}), "未找到该本地视频"},
      {"TranscribeVideo", Json::array({"abcd1234"}), "未找到该本地视频"},
      {"CancelTranscription", Json::array({"../etc"}), "invalid video ID"},
      {"GetTranscriptionPartial", Json::array({"../etc"}), "invalid video ID"},
  };
  for (const auto& r : rows) {
    auto result = f.Call(r.method, r.args);
    ASSERT_FALSE(result) << r.method << " " << r.args.dump();
    EXPECT_EQ(result.error().message(), r.error) << r.method << " " << r.args.dump();
  }
  // Nothing runs: nothing to cancel.
  EXPECT_EQ(f.Call("CancelTranscription", Json::array({"abcd1234"})).value(), false);
  // Null is a successful answer here, not an error, so a player can ask at any time.
  EXPECT_TRUE(f.Call("GetTranscriptionPartial", Json::array({"abcd1234"})).value().is_null());
  // Covers the rows above as well: a run refused for an unknown video announces nothing through
  // the service.
  EXPECT_TRUE(f.Drain().empty());
}

TEST(SpeechServiceTest, WithoutASpeechManagerTheMethodsAreUnknown) {
  TempDir dir;
  auto store = library::Store::Open(dir / "app" / "lumaread.db", dir / "lib");
  ASSERT_TRUE(store);
  toolchain::Manager tools(dir / "app");
  tasks::Manager tasks(**store, tools);
  ServiceConfig cfg;
  // The speech manager is left unset, so registration returns before it adds a method. The task
  // manager is still needed.
  cfg.store = store->get();
  cfg.tasks = &tasks;
  DesktopService service(std::move(cfg));
  EXPECT_FALSE(service.HasMethod("GetASRStatus"));
}

// The hook with recorded stand-ins for transcription and translation.
struct HookFixture {
  // The functions set below write into these lists through `this`, so a fixture must stay where it
  // was built and not be copied or moved.
  std::vector<std::pair<std::string, Json>> published;
  std::vector<asr::TranscribeOptions> transcribed;
  std::vector<std::string> translated;
  bool transcribeFails = false;
  PostDownloadDeps deps;

  HookFixture() {
    deps.publish = [this](std::string type, Json payload) { published.emplace_back(std::move(type), payload); };
    // The model counts as present, so the hook tests need no download unless they replace these
    // two.
    deps.isModelDownloaded = [](const std::string&) { return true; };
    deps.ensureModelReady = [](const Context::Ptr&, const std::string&, const asr::DownloadProgressFn&) {
      return Ok();
    };
    deps.transcribe = [this](const Context::Ptr&, const std::string& id, const asr::TranscribeOptions& o,
                             const asr::TranscribeProgressFn& progress) -> Result<std::optional<library::VideoItem>> {
      // Noted before the failure is decided, so a failed run counts as a transcription too.
      transcribed.push_back(o);
      if (transcribeFails) {
        // Like a run that fails midway, it reports the failure and also returns it; the hook then
        // has to avoid announcing it a second time.
        progress({id, "failed", 0, "语音识别失败: boom", ""});
        return Fail("语音识别失败: boom");
      }
      progress({id, "ready", 100, "", ""});
      library::VideoItem v;
      v.VideoID = id;
      // The titles differ between the two steps, so a published record shows which one produced
      // it.
      v.Title = "transcribed";
      return std::optional<library::VideoItem>(v);
    };
    deps.translate = [this](const Context::Ptr&, const std::string& id,
                            const std::string& lang) -> Result<std::optional<library::VideoItem>> {
      translated.push_back(lang);
      library::VideoItem v;
      v.VideoID = id;
      v.Title = "translated";
      return std::optional<library::VideoItem>(v);
    };
  }
  std::vector<std::string> Types() const {
    std::vector<std::string> out;
    for (const auto& [t, p] : published) out.push_back(t);
    return out;
  }
};

TEST(PostDownloadHookTest, TranscribesOnlyWithoutEnglishSubtitlesThenTranslates) {
  tasks::EnqueueRequest req;
  req.AutoTranscribe = true;
  req.AutoTranslate = true;
  req.TranslateTargetLang = "zh";
  req.SmartSegment = true;
  // A model ID of blanks alone has to reach the transcription as an empty string.
  req.WhisperModelID = "  ";
  // The last two numbers are how often each step must run. When transcription fails and the site
  // had no English track, there is nothing to translate, so that row expects 1 and 0.
  struct Case {
    const char* name;
    bool hasEnglish;
    bool skipBuiltIn;
    bool transcribeFails;
    size_t transcriptions;
    size_t translations;
  } cases[] = {
      {"english kept: translate only", true, false, false, 0, 1},
      {"english skipped: transcribe then translate", true, true, false, 1, 1},
      {"only other languages: transcribe then translate", false, false, false, 1, 1},
      {"transcription fails without english: nothing to translate", false, false, true, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each row, so that the lists start empty.
    HookFixture h;
    h.transcribeFails = c.transcribeFails;
    tasks::EnqueueRequest r = req;
    r.SkipBuiltInSubs = c.skipBuiltIn;
    RunPostDownloadHook(h.deps, Context::Background(), "abcd1234", r, c.hasEnglish);
    EXPECT_EQ(h.transcribed.size(), c.transcriptions);
    EXPECT_EQ(h.translated.size(), c.translations);
    if (!h.transcribed.empty()) {
      EXPECT_EQ(h.transcribed[0].ModelID, "");
      EXPECT_TRUE(h.transcribed[0].SmartSegment);
    }
    if (!h.translated.empty()) {
      EXPECT_EQ(h.translated[0], "zh");
    }
    auto types = h.Types();
    size_t updates = std::count(types.begin(), types.end(), std::string("video.updated"));
    // One record for each step that succeeded: translation alone gives 0 + 1, transcription and
    // translation 1 + 1, and the failed transcription 0 + 0.
    EXPECT_EQ(updates, (c.transcriptions && !c.transcribeFails ? 1u : 0u) + c.translations);
  }

  // Without a translation manager the hook only transcribes.
  HookFixture h;
  // An empty function stands for a missing translation manager. The request still asks for a
  // translation, and the hook has to pass over it without calling the empty function.
  h.deps.translate = nullptr;
  RunPostDownloadHook(h.deps, Context::Background(), "abcd1234", req, false);
  EXPECT_EQ(h.Types(), (std::vector<std::string>{"asr.transcribe", "video.updated"}));
}

TEST(PostDownloadHookTest, FailedTranscriptionIsAnnouncedAndTheSiteFallbackStaysUntilOneSucceeds) {
  tasks::EnqueueRequest req;
  req.AutoTranscribe = true;
  req.SkipBuiltInSubs = true;  // the download dialog's default
  // The speech program is missing: the run fails before any progress report.
  HookFixture h;
  std::vector<std::string> dropped;
  h.deps.dropTrack = [&](const std::string& id, const std::string& file) -> Result<std::optional<library::VideoItem>> {
    // Both the name of the dropped file and the title of the returned record are checked below.
    dropped.push_back(file);
    library::VideoItem v;
    v.VideoID = id;
    v.Title = "without fallback";
    return std::optional<library::VideoItem>(v);
  };
  h.deps.transcribe = [](const Context::Ptr&, const std::string&, const asr::TranscribeOptions&,
                         const asr::TranscribeProgressFn&) -> Result<std::optional<library::VideoItem>> {
    // Returns without touching the progress callback, so any report that appears was made by the
    // hook.
    return Fail("未检测到 whisper-cli，请先安装 whisper-cpp");
  };
  RunPostDownloadHook(h.deps, Context::Background(), "abcd1234", req, true);
  // The hook's own "failed" report and no record, since nothing changed in the library.
  ASSERT_EQ(h.published.size(), 1u);
  EXPECT_EQ(h.published[0].first, "asr.transcribe");
  EXPECT_EQ(h.published[0].second,
            Json::parse(R"({"videoId":"abcd1234","stage":"failed","percent":0.0,"error":"未检测到 whisper-cli，请先安装 whisper-cpp"})"));
  EXPECT_TRUE(dropped.empty());  // the site's English subtitles stay

  // A failure the run reported itself is not announced twice.
  HookFixture reported;
  reported.transcribeFails = true;
  RunPostDownloadHook(reported.deps, Context::Background(), "abcd1234", req, true);
  // A single report, the one sent by the run; a second entry would mean that the hook repeated it.
  EXPECT_EQ(reported.Types(), std::vector<std::string>{"asr.transcribe"});

  // A transcription that works replaces the fallback.
  HookFixture ok;
  // The copied function still writes to the same `dropped` list, which was empty up to here.
  ok.deps.dropTrack = h.deps.dropTrack;
  RunPostDownloadHook(ok.deps, Context::Background(), "abcd1234", req, true);
  // The fallback goes after the transcription has succeeded, so a failure never leaves the video
  // without subtitles.
  EXPECT_EQ(dropped, std::vector<std::string>{"video.en.srt"});
  // One record event, not two: listeners get the record as it stands after the drop, and the title
  // below confirms it.
  ASSERT_EQ(ok.Types(), (std::vector<std::string>{"asr.transcribe", "video.updated"}));
  EXPECT_EQ(ok.published[1].second["title"], "without fallback");
  // Built-in subtitles asked for: both tracks stay.
  dropped.clear();
  // With the site's subtitles wanted, transcription still runs for lack of an English track, but
  // no track may be dropped.
  req.SkipBuiltInSubs = false;
  HookFixture kept;
  kept.deps.dropTrack = h.deps.dropTrack;
  RunPostDownloadHook(kept.deps, Context::Background(), "abcd1234", req, false);
  EXPECT_TRUE(dropped.empty());
}

TEST(PostDownloadHookTest, ModelThatCannotBeDownloadedEndsTheHook) {
  SpeechFixture f;
  // The mirror drops the connection after part of the file.
  f.server.CutBody("/hf/ggml-small.bin", std::string(50000, 's'), 20000);
  // Mixed on purpose: the model check, the download and the publishing are real, while
  // transcription and translation stay recorded. Events therefore appear on the fixture's stream
  // and not in `h.published`.
  HookFixture h;
  PostDownloadDeps real = SpeechPostDownloadDeps(*f.speech, *f.tasks);
  h.deps.isModelDownloaded = real.isModelDownloaded;
  h.deps.ensureModelReady = real.ensureModelReady;
  h.deps.publish = real.publish;

  tasks::EnqueueRequest req;
  req.AutoTranscribe = true;
  req.AutoTranslate = true;
  // The blanks have to be gone by the time of the download; the report below names "small".
  req.WhisperModelID = " small ";
  RunPostDownloadHook(h.deps, Context::Background(), "abcd1234", req, false);
  EXPECT_TRUE(h.transcribed.empty());
  // Translation was asked for as well, but without a model there is no transcript and no English
  // track to work from.
  EXPECT_TRUE(h.translated.empty());

  auto events = f.Drain();
  // The first read gives one report under two types. The connection breaks after 20000 of 50000
  // bytes, so no final pair follows, and the failure goes out as a transcription report.
  ASSERT_EQ(Types(events), (std::vector<std::string>{"asr.transcribe", "asr.model.download", "asr.progress",
                                                     "asr.transcribe"}));
  // Sent before the download starts, so the video's card shows something while the model is
  // fetched.
  EXPECT_EQ(events[0].payload, Json::parse(R"({"videoId":"abcd1234","stage":"downloading_model","percent":5.0})"));
  EXPECT_EQ(events[1].payload["modelId"], "small");
  EXPECT_EQ(events[3].payload["stage"], "failed");
  // The wording depends on how the broken connection is noticed, so the test asks only that there
  // is some text.
  EXPECT_FALSE(events[3].payload.value("error", "").empty());
  EXPECT_EQ(events[3].payload["percent"], 0.0);
}

}  // namespace
}  // namespace lumaread::desktop

namespace lumaread::desktop {
namespace {

// The recording arrives as base64 (plain or a data: URL); what is not base64 is refused before
// any tool runs, and cancelling a run that is not going answers false.
TEST(SpeechServiceTest, RecordingArgumentsAndCancel) {
  SpeechFixture f;
  // In turn: an empty recording ID, characters outside base64, a data URL without its base64 mark,
  // the URL form of the alphabet with '-' and '_', and a number in place of text.
  for (const char* bad : {R"(["", "AAAA"])", R"(["r1", "not base64!"])", R"(["r1", "data:audio/webm,AAAA"])",
                          R"(["r1", "AA-_"])", R"(["r1", 5])"}) {
    auto r = f.Call("TranscribeRecording", Json::parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "invalid arguments") << bad;
  }
  // Decoded, it goes to the tools: here no speech program or model is installed.
  for (const char* good : {R"(["r1", "GkXfow=="])", R"(["r2", "data:audio/webm;codecs=opus;base64,GkXfo+/w"])"}) {
    auto r = f.Call("TranscribeRecording", Json::parse(good));
    ASSERT_FALSE(r) << good;
    // These calls fail as well, but later. Another message than "invalid arguments" shows that the
    // recording was decoded: the first is plain and padded, the second a data URL with a codec
    // parameter and with '+' and '/' in its data.
    EXPECT_NE(r.error().message(), "invalid arguments") << good;
  }
  // The call for "r1" has already returned, so no run is left under that ID.
  EXPECT_EQ(*f.Call("CancelRecordingTranscription", Json::array({"r1"})), false);
}

}  // namespace
}  // namespace lumaread::desktop
