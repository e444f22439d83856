#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/manager.h"
#include "ai/test_util.h"
#include "core/fs.h"

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

namespace lumaread::ai {
namespace {

using namespace std::chrono_literals;
using lumaread::testing::AIProviderStandIn;
using lumaread::testing::ReadAll;
using ::testing::HasSubstr;
using testutil::AIFixture;

std::string Srt(size_t cues, const std::string& eol = "\n") {
  std::string out;
  for (size_t i = 0; i < cues; ++i) {
    out += fmt::format("{}{}00:00:{:02},000 --> 00:00:{:02},500{}Line {}{}{}", i + 1, eol, i % 60, i % 60, eol, i + 1,
                       eol, eol);
  }
  return out;
}

// A library video with an English track written from srt.
library::VideoItem AddVideo(AIFixture& f, const std::string& id, const std::string& srt) {
  // The record takes its paths from DefaultLib() while the files go through dir.Write under
  // "lib/", so both must name the same folder or the manager would not find the track.
  auto folder = f.DefaultLib() / id;
  library::VideoItem v;
  v.VideoID = id;
  v.Title = "Video " + id;
  v.FolderPath = folder.string();
  v.MediaPath = (folder / "video.mp4").string();
  f.dir.Write("lib/" + id + "/video.mp4", "mp4");
  auto en = f.dir.Write("lib/" + id + "/video.en.srt", srt);
  v.Subtitles = {{"en", "video.en.srt", en.string(), "srt", false}};
  auto saved = f.store->UpsertVideo(v);
  EXPECT_TRUE(saved) << saved.error().message();
  return *saved;
}

// Input is trimmed and matched without regard to case, as a tag, an alias or an English name. An
// empty target and "en" both fall back to Simplified Chinese, since English is the source
// language. The file name uses the resolved tag, not the input: "PT-BR" loses its region and gives
// "video.pt.srt".
TEST(TranslateTextTest, Targets) {
  struct Row {
    const char* in;
    const char* tag;
    const char* name;
  };
  for (const auto& r : std::vector<Row>{{"zh-TW", "zh-Hant", "Traditional Chinese"},
                                        {" Traditional Chinese ", "zh-Hant", "Traditional Chinese"},
                                        {"", "zh-Hans", "Simplified Chinese"},
                                        {"en", "zh-Hans", "Simplified Chinese"},
                                        {"zh-cn", "zh-Hans", "Simplified Chinese"},
                                        {"PT-BR", "pt", "Portuguese"},
                                        {"kr", "ko", "Korean"},
                                        {"jp", "ja", "Japanese"},
                                        {"russian", "ru", "Russian"},
                                        {"id", "id", "Indonesian"}}) {
    auto t = resolveTranslationTarget(r.in);
    EXPECT_EQ(t.Tag, r.tag) << r.in;
    EXPECT_EQ(t.Name, r.name) << r.in;
    EXPECT_EQ(t.FileName, fmt::format("video.{}.srt", r.tag)) << r.in;
  }
}

TEST(TranslateTextTest, SrtEntries) {
  struct Row {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> want;
  };
  // The parser accepts CRLF, LF and lone CR, trims the lines of a cue and joins them with one
  // space, so "Hello" and "  there  " become "Hello there". The index line is optional. A block
  // without a timing line or without text yields no entry, and the blocks after it are still read.
  std::vector<Row> rows = {
      {"CRLF, multi-line cue",
       "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello\r\n  there  \r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nBye\r\n",
       {{"00:00:01,000 --> 00:00:02,000", "Hello there"}, {"00:00:03,000 --> 00:00:04,000", "Bye"}}},
      {"BOM and lone CR", "\xEF\xBB\xBF" "00:00:01,000 --> 00:00:02,000\rA\r\r7\r00:00:03,000 --> 00:00:04,000\rB",
       {{"00:00:01,000 --> 00:00:02,000", "A"}, {"00:00:03,000 --> 00:00:04,000", "B"}}},
      {"broken blocks skipped",
       "1\n00:00:01,000 --> 00:00:02,000\n\n2\nno timing here\ntext\n\n3\n\n"
       "4\n00:00:05,000 --> 00:00:06,000\nKept\n\njust one line",
       {{"00:00:05,000 --> 00:00:06,000", "Kept"}}},
      {"empty", "", {}},
      {"white space only", " \r\n\r\n \n", {}},
      // Shapes real files carry: long times are kept as written; timing lines may follow text.
      {"three-digit hours, minutes past 99",
       "1\n100:00:00,000 --> 100:00:01,500\nlate\n\n120:00.000 --> 120:01.000\nlong",
       {{"100:00:00,000 --> 100:00:01,500", "late"}, {"120:00.000 --> 120:01.000", "long"}}},
      {"timing line right after text, index goes with it",
       "1\n00:00:01,000 --> 00:00:02,000\none\n2\n00:00:02,000 --> 00:00:03,000\ntwo\nlines\n"
       "00:00:03,000 --> 00:00:04,000\nsays a --> b",
       {{"00:00:01,000 --> 00:00:02,000", "one"},
        {"00:00:02,000 --> 00:00:03,000", "two lines"},
        {"00:00:03,000 --> 00:00:04,000", "says a --> b"}}},
  };
  for (const auto& r : rows) {
    std::vector<std::pair<std::string, std::string>> got;
    // TimeLine is compared as raw text because the timing is carried over as written, never parsed
    // into numbers and formatted again.
    for (const auto& e : parseSRTEntries(r.text)) got.emplace_back(e.TimeLine, e.Text);
    EXPECT_EQ(got, r.want) << r.name;
  }
}

// This is the lenient reader: it returns one text per source line whatever the reply holds, and a
// line it can't match keeps its English source. The strict reader is covered by AlignedReplies.
TEST(TranslateTextTest, NumberedReplies) {
  const std::vector<std::string> src = {"one", "two", "three"};
  struct Row {
    const char* name;
    std::string reply;
    std::vector<std::string> want;
  };
  // A number counts only from 1 to the size of the batch. "4. cuatro" is therefore plain text
  // here, and as the reply has three such lines for three sources they are taken by position. Two
  // unnumbered lines for three sources can't be placed, so the English stays. A number too large
  // for an integer must be ignored without disturbing "1. uno" after it.
  std::vector<Row> rows = {
      {"numbered", "1. uno\n2. dos\n3. tres", {"uno", "dos", "tres"}},
      {"missing 2 keeps English", "1. uno\n3. tres", {"uno", "two", "tres"}},
      {"other separators", "1) uno\r\n2] dos\r\n3：tres", {"uno", "dos", "tres"}},
      {"colon, later wins", "1: uno\n1: UNO\n2.dos", {"UNO", "dos", "three"}},
      {"fence and commentary", "Here you go:\n```text\n1. uno\n2. dos\n3. tres\n```\nHope it helps!",
       {"uno", "dos", "tres"}},
      {"unnumbered, same count", "uno\n\ndos\ntres\n", {"uno", "dos", "tres"}},
      {"unnumbered, too few", "uno\ndos", {"one", "two", "three"}},
      {"number above the batch is unnumbered", "4. cuatro\nuno\ndos", {"4. cuatro", "uno", "dos"}},
      {"huge number", "99999999999999999999999. x\n1. uno", {"uno", "two", "three"}},
      {"empty", "", {"one", "two", "three"}},
  };
  for (const auto& r : rows) EXPECT_EQ(parseNumberedTranslations(r.reply, src), r.want) << r.name;
}

// The anthropic reader falls back to the "choices" shape when "content" is empty, but the openai
// reader does not look at "content". JSON cut off in the middle gives an empty string, not an
// exception. For errors the nested message wins, an empty one gives way to the top-level message,
// and a body that isn't JSON is returned trimmed.
TEST(TranslateTextTest, CompletionTextAndErrorMessages) {
  EXPECT_EQ(extractCompletionText("openai", R"({"choices":[{"message":{"content":"hi"}}]})"), "hi");
  EXPECT_EQ(extractCompletionText("anthropic", R"({"content":[{"type":"text","text":"yo"}]})"), "yo");
  EXPECT_EQ(extractCompletionText("anthropic", R"({"content":[],"choices":[{"message":{"content":"c"}}]})"), "c");
  EXPECT_EQ(extractCompletionText("openai", R"({"content":[{"text":"yo"}]})"), "");
  EXPECT_EQ(extractCompletionText("openai", R"({"choices":[{"message":{"content":"tr)"), "");
  EXPECT_EQ(extractCompletionText("openai", R"({"choices":[]})"), "");
  EXPECT_EQ(extractAPIErrorMessage(R"({"error":{"message":"m1"},"message":"m2"})"), "m1");
  EXPECT_EQ(extractAPIErrorMessage(R"({"error":{"message":""},"message":"m2"})"), "m2");
  EXPECT_EQ(extractAPIErrorMessage(" plain \n"), "plain");
}

TEST(TranslateVideoTest, WritesTrackBesideTheVideoKeepingEveryTiming) {
  AIFixture f;
  f.Start();
  // The argument is the limit on parallel requests; 1 makes the MaxInFlight check below exact.
  f.UseStandIn(1);
  // 45 cues in CRLF with a BOM: three batches of 20, 20 and 5, one at a time.
  std::string srt = "\xEF\xBB\xBF" + Srt(45, "\r\n");
  auto video = AddVideo(f, "vid_translate01", srt);
  // "zh-hans" differs from the tag "zh-Hans" only in case and must be replaced by the run, while
  // the "ja" track must survive it.
  video.Subtitles.push_back({"zh-hans", "video.old.srt", "/elsewhere/video.old.srt", "srt", true});
  video.Subtitles.push_back({"ja", "video.ja.srt", "/x/video.ja.srt", "srt", true});
  ASSERT_TRUE(f.store->UpsertVideo(video));

  // An empty target language resolves to Simplified Chinese, hence the names in the checks below.
  auto out = f.manager->TranslateVideoSubtitles(Context::Background(), "vid_translate01", "");
  ASSERT_TRUE(out) << out.error().message();
  auto reqs = f.provider.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(f.provider.MaxInFlight(), 1u);
  std::vector<size_t> sizes;
  for (const auto& r : reqs) {
    auto body = ParseJson(r.body);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["model"], "test-model");
    EXPECT_EQ((*body)["temperature"], 0.2);
    EXPECT_EQ((*body)["messages"][0]["content"], "You are a professional English-to-Simplified Chinese subtitle translator.");
    std::string prompt = (*body)["messages"][1]["content"];
    EXPECT_TRUE(prompt.starts_with("Translate each numbered English subtitle line below into concise, natural "
                                   "Simplified Chinese.\nKeep the exact same line numbers (1. ... 2. ...) and output "
                                   "ONLY the translated lines with no extra commentary.\n"))
        << prompt;
    // Counts the numbered lines of a prompt. The pattern needs the start of the text or a newline
    // before the digits, so the "(1. ... 2. ...)" inside the instructions is not counted.
    static const std::regex numbered("(^|\n)\\d+\\. ");
    sizes.push_back(std::distance(std::sregex_iterator(prompt.begin(), prompt.end(), numbered), {}));
  }
  // Sorting makes the check independent of the order in which the batches were sent.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<size_t>{5, 20, 20}));

  auto file = f.DefaultLib() / "vid_translate01" / "video.zh-Hans.srt";
  std::string written = ReadAll(file);
  auto entries = parseSRTEntries(written);
  auto source = parseSRTEntries(srt);
  // The size must hold before the loop indexes source with the same i; a failed ASSERT ends the
  // test here.
  ASSERT_EQ(entries.size(), 45u);
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].TimeLine, source[i].TimeLine);
    EXPECT_EQ(entries[i].Text, AIProviderStandIn::TranslationOf("Simplified Chinese", source[i].Text));
  }
  // The source had a BOM and CRLF line ends; the written track has neither.
  EXPECT_TRUE(written.starts_with("1\n00:00:00,000 --> 00:00:00,500\n[Simplified Chinese] Line 1\n\n2\n"));
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));

  // The old track for the tag goes (case ignored), the new one comes last.
  ASSERT_EQ(out->Subtitles.size(), 3u);
  EXPECT_EQ(out->Subtitles[0].Language, "en");
  EXPECT_EQ(out->Subtitles[1].Language, "ja");
  EXPECT_EQ(out->Subtitles[2], (library::SubtitleTrack{"zh-Hans", "video.zh-Hans.srt", file.string(), "srt", true}));
  auto stored = f.store->GetVideo("vid_translate01");
  // Two levels are checked: the lookup itself succeeded, and it found a video.
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_EQ((*stored)->Subtitles, out->Subtitles);

  // Twice into the same language: still one track for it, at the end.
  auto again = f.manager->TranslateVideoSubtitles(Context::Background(), "vid_translate01", "zh-CN");
  // "zh-CN" resolves to the same tag as the empty target above, so the track is replaced and the
  // count stays at 3.
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Subtitles.size(), 3u);
  EXPECT_EQ(again->Subtitles.back().Language, "zh-Hans");

  // Traditional Chinese through the messages protocol.
  f.UseStandIn(3, "anthropic");
  // Drops the requests of the earlier runs so that front() below belongs to this one.
  f.provider.server().ClearRequests();
  auto hant = f.manager->TranslateVideoSubtitles(Context::Background(), "vid_translate01", "zh-TW");
  ASSERT_TRUE(hant) << hant.error().message();
  EXPECT_EQ(hant->Subtitles.back().FileName, "video.zh-Hant.srt");
  EXPECT_EQ(hant->Subtitles.size(), 4u);
  // With up to three requests in flight, any batch may arrive first, so the checks on it use only
  // what the batches have in common.
  auto first = f.provider.Requests().front();
  EXPECT_EQ(first.path, "/v1/messages");
  auto body = ParseJson(first.body);
  EXPECT_EQ((*body)["max_tokens"], 4096);
  EXPECT_FALSE(body->contains("thinking"));
  // In this protocol messages[0] is the user prompt; in the chat completions request above,
  // messages[0] was the system prompt and messages[1] the user's.
  EXPECT_THAT((*body)["messages"][0]["content"].get<std::string>(), HasSubstr("natural Traditional Chinese."));
  EXPECT_THAT(ReadAll(f.DefaultLib() / "vid_translate01" / "video.zh-Hant.srt"),
              HasSubstr("[Traditional Chinese] Line 45"));
}

TEST(TranslateVideoTest, NeverMoreRequestsInFlightThanTheLimit) {
  AIFixture f;
  f.Start();
  AddVideo(f, "vid_parallel01", Srt(240));  // 12 batches
  f.provider.SetScript([](const AIProviderStandIn::Call& c) {
    auto r = AIProviderStandIn::Translated(c);
    // Holds each reply back long enough for other batches to start, otherwise the requests might
    // finish one by one and the overlap check would fail.
    r.delay = 60ms;
    return r;
  });
  // The limits go up, so a peak carried over from the run at 4 could not break the check at 10.
  for (int limit : {4, 10}) {
    f.UseStandIn(limit);
    auto out = f.manager->TranslateVideoSubtitles(Context::Background(), "vid_parallel01", "fr");
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_LE(f.provider.MaxInFlight(), static_cast<size_t>(limit));
    EXPECT_GE(f.provider.MaxInFlight(), 2u) << "batches should overlap";
  }
  // 12 batches in each of two runs. The second run into "fr" asks for everything again: a complete
  // track is not taken as a reason to skip lines.
  EXPECT_EQ(f.provider.Calls(), 24u);
}

TEST(TranslateVideoTest, UnversionedBaseMovesToV1OnlyAfterA404) {
  AIFixture f;
  f.Start();
  auto in = f.Input("openai-compatible");
  in.CustomBaseURL = f.provider.BaseUrl();
  // A custom header replaces the Authorization header the manager would send by itself, and it
  // must go along to the /v1 candidate too.
  in.CustomHeaders = {{"Authorization", "Token override"}};
  ASSERT_TRUE(f.manager->SaveProvider(in));
  AddVideo(f, "vid_fallback01", Srt(25));
  auto out = f.manager->TranslateVideoSubtitles(Context::Background(), "vid_fallback01", "es");
  ASSERT_TRUE(out) << out.error().message();
  auto reqs = f.provider.Requests();
  ASSERT_EQ(reqs.size(), 4u);  // each of the two batches: 404, then /v1
  std::vector<std::string> paths;
  for (const auto& r : reqs) {
    paths.push_back(r.path);
    EXPECT_EQ(r.Header("authorization"), "Token override");
  }
  // The two batches may overlap, so the order of the four paths isn't fixed.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/chat/completions", "/chat/completions", "/v1/chat/completions",
                                             "/v1/chat/completions"}));

  // A 404 from the last candidate is a failure like any other status.
  in.CustomBaseURL = f.provider.BaseUrl() + "/v2";
  // The base now ends in a version, so no /v1 candidate follows and the first 404 is already the
  // last one.
  ASSERT_TRUE(f.manager->SaveProvider(in));
  auto failed = f.manager->TranslateVideoSubtitles(Context::Background(), "vid_fallback01", "de");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "AI 翻译失败: not found");
}

// Fast retries for tests.
Manager::Options QuickRetries(AIFixture& f) {
  // The waits shrink to milliseconds, but the limits still have to separate the cases of the
  // tests: a Retry-After of 1 s is under the 3 s cap and is waited out, 3600 s is over it and ends
  // the attempts, and a reply delayed by 1 s overruns both 400 ms timeouts.
  auto o = f.Options();
  o.retry_base = 5ms;
  o.retry_cap = 20ms;
  o.retry_after_cap = 3s;
  o.exchange_timeout = 400ms;
  o.local_timeout = 400ms;
  return o;
}

// The parser drops cues without text, so a lost translation makes this list shorter; callers check
// the size or the whole list before they rely on positions.
std::vector<std::string> Texts(const std::filesystem::path& file) {
  std::vector<std::string> out;
  for (const auto& e : parseSRTEntries(ReadAll(file))) out.push_back(e.Text);
  return out;
}

// The strict reader gives a value only when the reply holds exactly the expected count of lines,
// each number once and each with text. Anything else is nullopt, so the caller can ask again
// instead of putting text under the wrong cue.
TEST(TranslateTextTest, AlignedReplies) {
  struct Row {
    const char* name;
    std::string reply;
    std::optional<std::vector<std::string>> want;
  };
  // A merged reply is the dangerous case: "1. un deux", "2. trois" looks well formed, but taken by
  // number it would put the third line's text on cue 2. A code fence is tolerated, while
  // commentary or an extra line is refused, as it can't be told from a translation that was split.
  std::vector<Row> rows = {
      {"numbered", "1. un\n2. deux\n3. trois", std::vector<std::string>{"un", "deux", "trois"}},
      {"fenced", "```\n1) un\n2] deux\n3：trois\n```", std::vector<std::string>{"un", "deux", "trois"}},
      {"unnumbered, one per line", "un\ndeux\ntrois", std::vector<std::string>{"un", "deux", "trois"}},
      {"structured", R"({"lines":["un","deux","trois"]})", std::vector<std::string>{"un", "deux", "trois"}},
      {"structured, one short", R"({"lines":["un","deux"]})", std::nullopt},
      {"merged and renumbered", "1. un deux\n2. trois", std::nullopt},
      {"split over two lines", "1. un\n2. deux\nsuite\n3. trois", std::nullopt},
      {"missing", "1. un\n3. trois", std::nullopt},
      {"extra", "1. un\n2. deux\n3. trois\n4. quatre", std::nullopt},
      {"repeated number", "1. un\n2. deux\n2. deux\n3. trois", std::nullopt},
      {"commentary", "Here you go:\n1. un\n2. deux\n3. trois", std::nullopt},
      {"blank line text", "1. un\n2.   \n3. trois", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(parseAlignedTranslations(r.reply, 3), r.want) << r.name;
}

TEST(TranslateTextTest, BatchesEndAtSentenceEndsAndReasoningModels) {
  std::vector<srtEntry> entries;
  // Only cue 17 ends a sentence; the other cues give the planner no reason to stop before the full
  // size of 20.
  for (int i = 1; i <= 45; ++i) entries.push_back({"t", i == 17 ? "ends here." : "and then"});
  auto plan = planBatches(entries);
  // The pairs are half-open index ranges: {0, 17} covers cues 1 to 17, {17, 37} the next full 20,
  // and {37, 45} the 8 that remain.
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0], (std::pair<size_t, size_t>{0, 17}));  // cue 17 closes a sentence
  EXPECT_EQ(plan[1], (std::pair<size_t, size_t>{17, 37}));
  EXPECT_EQ(plan[2], (std::pair<size_t, size_t>{37, 45}));
  // A vendor prefix before the slash is ignored. The name has to match as a family, not merely
  // contain an "o": "gpt-4o-mini" and a bare "o" are refused below, and so is "gpt-5-chat-latest"
  // although "gpt-5" is accepted.
  for (const char* m : {"o4-mini", "o3", "o1-preview", "openai/o4-mini", "deepseek-reasoner", "gpt-5"}) {
    EXPECT_TRUE(IsReasoningModel(m)) << m;
  }
  for (const char* m : {"gpt-4o-mini", "gpt-4.1", "claude-haiku-4-5", "qwen2.5:7b", "o", "gpt-5-chat-latest"}) {
    EXPECT_FALSE(IsReasoningModel(m)) << m;
  }
  // Thinking blocks come before the answer and must not leak into the subtitle text.
  EXPECT_EQ(extractCompletionText("anthropic",
                                  R"({"content":[{"type":"thinking","thinking":"hm"},{"type":"text","text":"1. a"}]})"),
            "1. a");
}

// Each fault of a real provider, on the second of three batches: retried with
// backoff, the run ends with every line translated and in its place.
TEST(TranslateVideoTest, TransientFaultsAreRetriedAndLinesStayInPlace) {
  using Reply = AIProviderStandIn::Reply;
  struct Row {
    const char* name;
    std::function<Reply(const AIProviderStandIn::Call&)> fault;
    int times;  // faulty answers before a good one
  };
  std::vector<Row> rows = {
      {"429 with Retry-After",
       [](const auto&) { return AIProviderStandIn::Raw(429, R"({"error":{"message":"slow"}})", {{"Retry-After", "1"}}); },
       2},
      {"500", [](const auto&) { return AIProviderStandIn::Raw(500, R"({"message":"overloaded"})"); }, 3},
      {"503 empty", [](const auto&) { return AIProviderStandIn::Raw(503, ""); }, 1},
      {"dropped connection",
       [](const AIProviderStandIn::Call& c) {
         auto r = AIProviderStandIn::Translated(c);
         r.cut_short = true;
         return r;
       },
       2},
      {"slower than the exchange limit", [](const auto&) { return AIProviderStandIn::Answer("1. x", 1s); }, 1},
      // Alignment faults: asked again, then in smaller pieces.
      {"merged and renumbered",
       [](const AIProviderStandIn::Call& c) {
         std::vector<std::string> out{"[German] " + c.lines[0] + " " + c.lines[1]};
         for (size_t i = 2; i < c.lines.size(); ++i) out.push_back("[German] " + c.lines[i]);
         return AIProviderStandIn::Answer(AIProviderStandIn::Numbered(out));
       },
       2},
      {"missing line",
       [](const AIProviderStandIn::Call& c) {
         auto r = AIProviderStandIn::Translated(c);
         // Cuts the first line from the reply and leaves the other numbers alone, so a batch of 20
         // comes back as 2 to 20.
         r.text = r.text.substr(r.text.find('\n') + 1);
         return r;
       },
       1},
      {"wrong shape", [](const auto&) { return AIProviderStandIn::Answer(R"({"result":"done"})"); }, 1},
  };
  for (const auto& r : rows) {
    AIFixture f;
    f.Start(QuickRetries(f));
    f.UseStandIn(2);
    AddVideo(f, "vid_faults001", Srt(60));
    std::atomic<int> faults{0};
    f.provider.SetScript([&](const AIProviderStandIn::Call& c) {
      if (c.lines.size() > 1 && c.lines.front() == "Line 21" && faults < r.times) {
        ++faults;
        return r.fault(c);
      }
      return AIProviderStandIn::Translated(c);
    });
    std::vector<TranslateProgress> reports;
    std::mutex mu;
    auto t0 = std::chrono::steady_clock::now();
    auto out = f.manager->TranslateVideoSubtitles(Context::Background(), "vid_faults001", "de",
                                                  [&](const TranslateProgress& p) {
                                                    // Two batches can be in flight, so the lock lets
                                                    // reports arrive from more than one thread.
                                                    std::lock_guard lock(mu);
                                                    reports.push_back(p);
                                                  });
    ASSERT_TRUE(out) << r.name << ": " << out.error().message();
    if (std::string(r.name).starts_with("429")) {
      // The backoff is capped at 20 ms here, so only obeying the header twice can take this long.
      // 1900 ms instead of 2000 leaves a little slack for the clock.
      EXPECT_GE(std::chrono::steady_clock::now() - t0, 1900ms) << "Retry-After of 1 s, twice";
    }
    auto got = Texts(f.DefaultLib() / "vid_faults001" / "video.de.srt");
    ASSERT_EQ(got.size(), 60u) << r.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i], fmt::format("[German] Line {}", i + 1)) << r.name;
    }
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().Stage, "ready") << r.name;
    // Done counts batches, 3 for 60 cues, while Translated counts lines.
    EXPECT_EQ(reports.back().Done, 3) << r.name;
    EXPECT_EQ(reports.back().Translated, 60) << r.name;
    // The progress file sits beside the track, under the track's name with a leading dot, and must
    // be gone once the run is complete.
    EXPECT_FALSE(std::filesystem::exists(f.DefaultLib() / "vid_faults001" / ".video.de.srt.progress.json"));
  }
}

TEST(TranslateVideoTest, LinesThatNeverLineUpAreReportedNotHidden) {
  AIFixture f;
  f.Start(QuickRetries(f));
  f.UseStandIn();
  AddVideo(f, "vid_partial001", Srt(3));
  // Line 2 never comes back on its own line.
  f.provider.SetScript([](const AIProviderStandIn::Call& c) {
    std::vector<std::string> out;
    for (const auto& l : c.lines) {
      if (l != "Line 2") out.push_back("[French] " + l);
    }
    return AIProviderStandIn::Answer(AIProviderStandIn::Numbered(out));
  });
  auto out = f.manager->TranslateVideoSubtitles(Context::Background(), "vid_partial001", "fr");
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().Is(kErrTranslationIncomplete));
  // The fraction is missing lines over all lines: 1 of 3.
  EXPECT_EQ(out.error().message(), "ai_translation_incomplete: 1/3");
  // The track stands with that line in English, and every line in its place.
  auto file = f.DefaultLib() / "vid_partial001" / "video.fr.srt";
  EXPECT_EQ(Texts(file), (std::vector<std::string>{"[French] Line 1", "Line 2", "[French] Line 3"}));
  // Although the call returns an error, the track is recorded with the video, so the user can
  // already play it.
  EXPECT_EQ(f.store->GetVideo("vid_partial001")->value().Subtitles.back().Language, "fr");

  // Once the provider answers, a retry asks for the missing line alone.
  f.provider.SetScript(AIProviderStandIn::Translated);
  f.provider.server().ClearRequests();
  // Calls() is compared before and after, so the check counts only the calls of the retry.
  auto calls = f.provider.Calls();
  auto again = f.manager->TranslateVideoSubtitles(Context::Background(), "vid_partial001", "fr");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(f.provider.Calls() - calls, 1u);
  EXPECT_EQ(Texts(file), (std::vector<std::string>{"[French] Line 1", "[French] Line 2", "[French] Line 3"}));
}

TEST(TranslateVideoTest, PersistentFailuresKeepFinishedBatchesAcrossARestart) {
  using Reply = AIProviderStandIn::Reply;
  struct Row {
    const char* name;
    std::function<Reply(const AIProviderStandIn::Call&)> fault;
    std::string want;
    size_t maxCallsOfFaultyBatch;
  };
  // QuickRetries leaves max_attempts alone, so the bound is read from the default options and
  // follows them if they change.
  const size_t attempts = static_cast<size_t>(Manager::Options{}.max_attempts);
  // The last number bounds the calls for the failing batch. A Retry-After of 3600 s is over the 3
  // s cap and a 401 can't improve by waiting, so both end after one call; the plain 429 and the
  // timeout use up their attempts.
  std::vector<Row> rows = {
      {"429 until the attempts run out", [](const auto&) { return AIProviderStandIn::Raw(429, "{}"); },
       "AI 服务限流，请稍后重试或降低并发数", attempts},
      {"Retry-After beyond the cap",
       [](const auto&) { return AIProviderStandIn::Raw(429, "{}", {{"Retry-After", "3600"}}); },
       "AI 服务限流，请稍后重试或降低并发数", 1},
      {"401 is not retried", [](const auto&) { return AIProviderStandIn::Raw(401, R"({"error":{"message":"bad key"}})"); },
       "AI 翻译失败: bad key", 1},
      {"slow local model", [](const auto&) { return AIProviderStandIn::Answer("1. x", 1s); },
       "AI 服务响应超时，可在 AI 设置中延长本地服务的等待时间", attempts},
  };
  for (const auto& r : rows) {
    AIFixture f;
    f.Start(QuickRetries(f));
    f.UseStandIn(1);
    AddVideo(f, "vid_restart01", Srt(60));
    // A file already at the track's path. The failed run must leave it as it is, so the new track
    // may only be put there at the end.
    auto existing = f.dir.Write("lib/vid_restart01/video.de.srt", "earlier");
    auto before = f.store->GetVideo("vid_restart01")->value();
    std::atomic<size_t> faulty{0};
    f.provider.SetScript([&](const AIProviderStandIn::Call& c) {
      if (c.lines.front() == "Line 41") {
        ++faulty;
        return r.fault(c);
      }
      return AIProviderStandIn::Translated(c);
    });
    auto out = f.manager->TranslateVideoSubtitles(Context::Background(), "vid_restart01", "de");
    ASSERT_FALSE(out) << r.name;
    EXPECT_EQ(out.error().message(), r.want) << r.name;
    // A transport error can carry the address of the service; the message shown must not.
    EXPECT_THAT(out.error().message(), ::testing::Not(HasSubstr("http"))) << "no URL for the user";
    EXPECT_LE(faulty.load(), r.maxCallsOfFaultyBatch) << r.name;
    EXPECT_EQ(ReadAll(existing), "earlier") << r.name;
    EXPECT_EQ(f.store->GetVideo("vid_restart01")->value(), before) << r.name;

    // The app restarts (a new manager over the same store); the provider is fine again.
    f.manager = std::make_unique<Manager>(*f.store, QuickRetries(f));
    f.provider.SetScript(AIProviderStandIn::Translated);
    std::vector<std::string> asked;
    std::mutex mu;
    f.provider.SetScript([&](const AIProviderStandIn::Call& c) {
      std::lock_guard lock(mu);
      asked.push_back(c.lines.front());
      return AIProviderStandIn::Translated(c);
    });
    auto resumed = f.manager->TranslateVideoSubtitles(Context::Background(), "vid_restart01", "de");
    ASSERT_TRUE(resumed) << r.name << ": " << resumed.error().message();
    // The finished batches outlive the first manager, so they have to be kept outside its memory.
    EXPECT_EQ(asked, (std::vector<std::string>{"Line 41"})) << r.name << ": only the missing batch";
    auto got = Texts(f.DefaultLib() / "vid_restart01" / "video.de.srt");
    ASSERT_EQ(got.size(), 60u);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], fmt::format("[German] Line {}", i + 1)) << r.name;
  }
}

TEST(TranslateVideoTest, CancelMidRunLeavesNoTrackAndNoHalfFile) {
  AIFixture f;
  f.Start(QuickRetries(f));
  f.UseStandIn(1);
  AddVideo(f, "vid_cancel001", Srt(100));
  auto folder = f.DefaultLib() / "vid_cancel001";
  auto before = f.store->GetVideo("vid_cancel001")->value();
  // Directory order is unspecified, so the names are sorted before two listings are compared.
  auto listing = [&] {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
  };
  const auto filesBefore = listing();
  // Set on the thread that runs the script and polled by the test, hence atomic. It marks the
  // moment when one batch is finished and the second is in flight.
  std::atomic<bool> second{false};
  f.provider.SetScript([&](const AIProviderStandIn::Call& c) {
    if (c.lines.front() == "Line 21") second = true;
    // The delay keeps the second batch open while the test starts the queued run and cancels both.
    return AIProviderStandIn::Answer(AIProviderStandIn::Translated(c).text, 150ms);
  });
  std::vector<std::string> stages;
  std::mutex mu;
  std::optional<Result<library::VideoItem>> out;
  std::jthread run([&] {
    out = f.manager->TranslateVideoSubtitles(Context::Background(), "vid_cancel001", "de",
                                             [&](const TranslateProgress& p) {
                                               std::lock_guard lock(mu);
                                               stages.push_back(p.Stage);
                                             });
  });
  // A second run of the same video waits its turn, and is cancelled with it.
  std::optional<Result<library::VideoItem>> queued;
  // Needs no lock: the test reads it only after the thread that fills it has been joined.
  std::vector<std::string> queuedStages;
  while (!second) std::this_thread::sleep_for(5ms);
  std::jthread wait([&] {
    queued = f.manager->TranslateVideoSubtitles(Context::Background(), "vid_cancel001", "de",
                                                [&](const TranslateProgress& p) { queuedStages.push_back(p.Stage); });
  });
  // Gives the second run time to report "queued". It is shorter than the 150 ms reply, so the
  // first run is still busy when the cancel comes.
  std::this_thread::sleep_for(50ms);
  // One call ends the active run and the waiting one. It returns true because there was something
  // to cancel; the same call at the end of the test returns false.
  EXPECT_TRUE(f.manager->CancelTranslation("vid_cancel001"));
  // Both threads must be joined before their results and stage lists are read.
  run.join();
  wait.join();
  ASSERT_TRUE(out && !*out);
  EXPECT_TRUE(out->error().IsCanceled());
  EXPECT_EQ(out->error().message(), "翻译已取消");
  EXPECT_EQ(stages.back(), "canceled");
  EXPECT_EQ(queuedStages, (std::vector<std::string>{"queued", "canceled"}));
  ASSERT_TRUE(queued && !*queued);
  // 100 cues make five batches, so fewer than five calls shows that the run stopped early.
  EXPECT_LT(f.provider.Calls(), 5u);
  // A cancel by the user also discards the finished batches, unlike the shutdown in the next test.
  EXPECT_EQ(listing(), filesBefore) << "no track, no progress file";
  EXPECT_EQ(f.store->GetVideo("vid_cancel001")->value(), before);
  EXPECT_FALSE(f.manager->CancelTranslation("vid_cancel001"));
}

TEST(TranslateVideoTest, AppShutdownMidRunKeepsFinishedBatchesForTheNextStart) {
  AIFixture f;
  f.Start(QuickRetries(f));
  f.UseStandIn(1);
  AddVideo(f, "vid_shutdown1", Srt(60));
  // Here the caller's context is cancelled instead of calling CancelTranslation. Both runs end as
  // canceled, but only this way keeps the progress for later.
  auto app = Context::WithCancel(Context::Background());
  f.provider.SetScript([&](const AIProviderStandIn::Call& c) {
    if (c.lines.front() == "Line 21") app->Cancel();  // the app quits during the second batch
    return AIProviderStandIn::Translated(c);
  });
  auto out = f.manager->TranslateVideoSubtitles(app, "vid_shutdown1", "de");
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().IsCanceled());
  EXPECT_FALSE(std::filesystem::exists(f.DefaultLib() / "vid_shutdown1" / "video.de.srt"));

  f.manager = std::make_unique<Manager>(*f.store, QuickRetries(f));
  std::vector<std::string> asked;
  f.provider.SetScript([&](const AIProviderStandIn::Call& c) {
    // No lock is needed, as the limit of 1 lets one request through at a time.
    asked.push_back(c.lines.front());
    return AIProviderStandIn::Translated(c);
  });
  ASSERT_TRUE(f.manager->TranslateVideoSubtitles(Context::Background(), "vid_shutdown1", "de"));
  EXPECT_EQ(asked.front(), "Line 21") << "the first batch was kept";
  EXPECT_EQ(asked.size(), 2u);
}

TEST(TranslateVideoTest, ContextGlossaryAndReasoningModelsInTheRequest) {
  AIFixture f;
  f.Start(QuickRetries(f));
  std::string srt;
  for (int i = 1; i <= 25; ++i) {
    // Only cue 20 gets a full stop, which puts the batch border between cues 20 and 21.
    srt += fmt::format("{}\n00:00:{:02},000 --> 00:00:{:02},500\nLine {}{}\n\n", i, i, i, i, i == 20 ? "." : "");
  }
  AddVideo(f, "vid_context01", srt);
  TranslationSettings settings;
  // Saving cleans the glossary: terms are trimmed and an entry without a source term is dropped.
  settings.Glossary = {{" Mira\n", "米拉"}, {"", "dropped"}};
  settings.LocalTimeoutSec = 5;
  auto saved = f.manager->SaveTranslationSettings(settings);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Glossary, (std::vector<GlossaryEntry>{{"Mira", "米拉"}}));
  // The 5 s asked for is below the minimum and is raised to it, not rejected.
  EXPECT_EQ(saved->LocalTimeoutSec, kMinLocalTimeoutSec);
  EXPECT_EQ(f.manager->GetTranslationSettings().Glossary, saved->Glossary);

  auto in = f.Input("openai-compatible");
  in.Model = "o4-mini";
  in.ReasoningEffort = "high";
  ASSERT_TRUE(f.manager->SaveProvider(in));
  std::vector<AIProviderStandIn::Call> calls;
  std::mutex mu;
  f.provider.SetScript([&](const AIProviderStandIn::Call& c) {
    std::lock_guard lock(mu);
    calls.push_back(c);
    return AIProviderStandIn::Translated(c);
  });
  ASSERT_TRUE(f.manager->TranslateVideoSubtitles(Context::Background(), "vid_context01", "ja"));
  ASSERT_EQ(calls.size(), 2u);
  // Puts the 20-line batch first and the 5-line one second, whichever arrived first.
  std::sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a.lines.size() > b.lines.size(); });
  EXPECT_EQ(calls[0].lines.front(), "Line 1");
  EXPECT_EQ(calls[0].lines.back(), "Line 20.");  // the sentence end closes the batch
  // Context is up to three source lines on either side of the batch. The first batch has nothing
  // before it and the second nothing after it, so each shows one side only.
  EXPECT_EQ(calls[0].context, (std::vector<std::string>{"Line 21", "Line 22", "Line 23"}));
  EXPECT_EQ(calls[1].context, (std::vector<std::string>{"Line 18", "Line 19", "Line 20."}));
  for (const auto& c : calls) {
    EXPECT_THAT(c.prompt, HasSubstr("- Mira => 米拉\n"));
    EXPECT_THAT(c.prompt, HasSubstr("context only, do not translate"));
    auto body = ParseJson(c.body);
    EXPECT_FALSE(body->contains("temperature")) << "reasoning models refuse it";
    EXPECT_FALSE(body->contains("max_tokens"));
    EXPECT_EQ((*body)["reasoning_effort"], "high");
  }

  // Anthropic with an effort: extended thinking with its budget.
  in = f.Input("anthropic");
  in.Model = "claude-sonnet-4-5";
  in.ReasoningEffort = "low";
  ASSERT_TRUE(f.manager->SaveProvider(in));
  f.provider.server().ClearRequests();
  ASSERT_TRUE(f.manager->TranslateVideoSubtitles(Context::Background(), "vid_context01", "ko"));
  auto body = ParseJson(f.provider.Requests().front().body);
  EXPECT_EQ((*body)["thinking"]["budget_tokens"], 1024);
  // The thinking budget counts towards max_tokens, so it is added to the usual 4096; otherwise
  // thinking would eat into the room for the translation.
  EXPECT_EQ((*body)["max_tokens"], 4096 + 1024);
}

TEST(TranslateVideoTest, ClearErrorsBeforeAnyRequest) {
  AIFixture f;
  f.Start();
  // Neither a provider nor the video exists yet. The provider is checked first, so its message
  // wins; once one is saved, the same call reports the missing video.
  EXPECT_EQ(f.manager->TranslateVideoSubtitles(Context::Background(), "vid_none00001", "fr").error().message(),
            "当前未配置可用的 AI 翻译服务");
  f.UseStandIn();
  EXPECT_EQ(f.manager->TranslateVideoSubtitles(Context::Background(), "vid_none00001", "fr").error().message(),
            "未找到该本地视频");

  AddVideo(f, "vid_empty0001", "");
  EXPECT_EQ(f.manager->TranslateVideoSubtitles(Context::Background(), "vid_empty0001", "fr").error().message(),
            "英文字幕内容为空");
  // The first cue has no timing and the second no text, so nothing can be parsed and the outcome
  // is the same as for an empty file.
  AddVideo(f, "vid_broken001", "1\nno timing\n\n2\n00:00:01,000 --> 00:00:02,000\n\n");
  EXPECT_EQ(f.manager->TranslateVideoSubtitles(Context::Background(), "vid_broken001", "fr").error().message(),
            "英文字幕内容为空");

  // No English track: "video.en.srt" in the folder serves when it has bytes.
  auto v = AddVideo(f, "vid_notrack01", Srt(2));
  // Only the record loses its track; video.en.srt stays on disk and is found by its name.
  v.Subtitles.clear();
  ASSERT_TRUE(f.store->UpsertVideo(v));
  auto out = f.manager->TranslateVideoSubtitles(Context::Background(), "vid_notrack01", "fr");
  ASSERT_TRUE(out) << out.error().message();
  // The result lists the French track alone: the English file served as source but is not added to
  // the record.
  EXPECT_EQ(out->Subtitles.size(), 1u);
  // An empty file found by name counts as no English track, while an empty file that the record
  // lists is reported as empty content, as above.
  ASSERT_TRUE(fs::WriteFileAtomic(f.DefaultLib() / "vid_notrack01" / "video.en.srt", ""));
  v.Subtitles.clear();
  ASSERT_TRUE(f.store->UpsertVideo(v));
  EXPECT_EQ(f.manager->TranslateVideoSubtitles(Context::Background(), "vid_notrack01", "fr").error().message(),
            "当前视频暂无英文字幕，请先通过语音识别生成英文字幕");
  // The single call belongs to the one run that succeeded, whose two cues fit one batch; the
  // failing runs sent nothing.
  EXPECT_EQ(f.provider.Calls(), 1u);
}

}  // namespace
}  // namespace lumaread::ai
