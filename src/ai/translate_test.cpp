#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/manager.h"
#include "ai/test_util.h"
#include "core/fs.h"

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
  // The record's folder and the files written below must agree on lib/<id>, because the
  // translation goes to FolderPath and the tests read it back from there.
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
  // EXPECT is used because the ASSERT macros return without a value, which does not compile in a
  // function that returns a VideoItem.
  EXPECT_TRUE(saved) << saved.error().message();
  return *saved;
}

TEST(TranslateTextTest, Targets) {
  struct Row {
    const char* in;
    const char* tag;
    const char* name;
  };
  // The rows cover outer spaces, letter case, aliases such as "kr" and "jp", and the fallback.
  // "en", "zh-cn" and the empty string match no table row and so give Simplified Chinese.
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
    // The file name is derived from the tag here, so a table row whose name and tag disagree
    // fails.
    EXPECT_EQ(t.FileName, fmt::format("video.{}.srt", r.tag)) << r.in;
  }
}

TEST(TranslateTextTest, SrtEntries) {
  struct Row {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> want;
  };
  // In "broken blocks skipped" the first block has a timing but no text, the second has text but
  // no timing, and the third and last have a single line each, so only cue 4 remains. In the last
  // row "says a --> b" stays text because it does not begin with a digit. The BOM literal is split
  // in two because a hex escape would otherwise swallow the digits after it.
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
    // Copied into pairs, which gtest can compare and print without any operators on srtEntry.
    for (const auto& e : parseSRTEntries(r.text)) got.emplace_back(e.TimeLine, e.Text);
    EXPECT_EQ(got, r.want) << r.name;
  }
}

TEST(TranslateTextTest, NumberedReplies) {
  // Three source lines make 1 to 3 the accepted numbers for every reply below.
  const std::vector<std::string> src = {"one", "two", "three"};
  struct Row {
    const char* name;
    std::string reply;
    std::vector<std::string> want;
  };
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

TEST(TranslateTextTest, CompletionTextAndErrorMessages) {
  EXPECT_EQ(extractCompletionText("openai", R"({"choices":[{"message":{"content":"hi"}}]})"), "hi");
  EXPECT_EQ(extractCompletionText("anthropic", R"({"content":[{"type":"text","text":"yo"}]})"), "yo");
  // An empty content array does not end the lookup; the choices form is tried next.
  EXPECT_EQ(extractCompletionText("anthropic", R"({"content":[],"choices":[{"message":{"content":"c"}}]})"), "c");
  // The content form is read for the anthropic protocol only.
  EXPECT_EQ(extractCompletionText("openai", R"({"content":[{"text":"yo"}]})"), "");
  // Cut-off JSON gives an empty string, not an error.
  EXPECT_EQ(extractCompletionText("openai", R"({"choices":[{"message":{"content":"tr)"), "");
  EXPECT_EQ(extractCompletionText("openai", R"({"choices":[]})"), "");
  // The nested message wins over the top-level one, an empty nested message gives way to it, and a
  // body that is not JSON is used as trimmed text.
  EXPECT_EQ(extractAPIErrorMessage(R"({"error":{"message":"m1"},"message":"m2"})"), "m1");
  EXPECT_EQ(extractAPIErrorMessage(R"({"error":{"message":""},"message":"m2"})"), "m2");
  EXPECT_EQ(extractAPIErrorMessage(" plain \n"), "plain");
}

TEST(TranslateVideoTest, WritesTrackBesideTheVideoKeepingEveryTiming) {
  AIFixture f;
  f.Start();
  f.UseStandIn(1);
  // 45 cues in CRLF with a BOM: three batches of 20, 20 and 5, one at a time.
  std::string srt = "\xEF\xBB\xBF" + Srt(45, "\r\n");
  auto video = AddVideo(f, "vid_translate01", srt);
  // The lower-case tag differs from the "zh-Hans" the run writes, so this track disappears only if
  // tags are compared without regard to case. The "ja" track must survive. Neither file has to
  // exist, since the run reads only the English one.
  video.Subtitles.push_back({"zh-hans", "video.old.srt", "/elsewhere/video.old.srt", "srt", true});
  video.Subtitles.push_back({"ja", "video.ja.srt", "/x/video.ja.srt", "srt", true});
  ASSERT_TRUE(f.store->UpsertVideo(video));

  // An empty target language selects Simplified Chinese.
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
                                   "ONLY the translated lines with no extra commentary.\n\n1. Line "))
        << prompt;
    // The fixed part of the prompt holds three newlines and each cue adds one, so a full batch has
    // 23 and 23 - 3 = 20.
    sizes.push_back(std::count(prompt.begin(), prompt.end(), '\n') - 3);
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<size_t>{5, 20, 20}));

  auto file = f.DefaultLib() / "vid_translate01" / "video.zh-Hans.srt";
  std::string written = ReadAll(file);
  auto entries = parseSRTEntries(written);
  auto source = parseSRTEntries(srt);
  // Must hold before the loop, which indexes both lists by the same position.
  ASSERT_EQ(entries.size(), 45u);
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].TimeLine, source[i].TimeLine);
    EXPECT_EQ(entries[i].Text, AIProviderStandIn::TranslationOf("Simplified Chinese", source[i].Text));
  }
  EXPECT_TRUE(written.starts_with("1\n00:00:00,000 --> 00:00:00,500\n[Simplified Chinese] Line 1\n\n2\n"));
  // The mask leaves the read, write and execute bits for owner, group and others, which must be
  // exactly 0644.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));

  // The old track for the tag goes (case ignored), the new one comes last.
  ASSERT_EQ(out->Subtitles.size(), 3u);
  EXPECT_EQ(out->Subtitles[0].Language, "en");
  EXPECT_EQ(out->Subtitles[1].Language, "ja");
  EXPECT_EQ(out->Subtitles[2], (library::SubtitleTrack{"zh-Hans", "video.zh-Hans.srt", file.string(), "srt", true}));
  // The returned video has to match what the store holds, not just the tracks built in memory.
  auto stored = f.store->GetVideo("vid_translate01");
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_EQ((*stored)->Subtitles, out->Subtitles);

  // Twice into the same language: still one track for it, at the end.
  auto again = f.manager->TranslateVideoSubtitles(Context::Background(), "vid_translate01", "zh-CN");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Subtitles.size(), 3u);
  EXPECT_EQ(again->Subtitles.back().Language, "zh-Hans");

  // Traditional Chinese through the messages protocol.
  f.UseStandIn(3, "anthropic");
  // Without this, front() below would return a request from the earlier Simplified Chinese runs.
  f.provider.server().ClearRequests();
  auto hant = f.manager->TranslateVideoSubtitles(Context::Background(), "vid_translate01", "zh-TW");
  ASSERT_TRUE(hant) << hant.error().message();
  EXPECT_EQ(hant->Subtitles.back().FileName, "video.zh-Hant.srt");
  // The tracks are now en, ja, zh-Hans and zh-Hant: a different tag adds a track and replaces
  // none.
  EXPECT_EQ(hant->Subtitles.size(), 4u);
  auto first = f.provider.Requests().front();
  EXPECT_EQ(first.path, "/v1/messages");
  auto body = ParseJson(first.body);
  EXPECT_EQ((*body)["max_tokens"], 4096);
  // This protocol's body has no system message, so the prompt is the first message and not the
  // second.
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
    // Holds each request open long enough for the other workers to send theirs. With instant
    // answers the overlap check below could fail by chance.
    r.delay = 60ms;
    return r;
  });
  // The limits go up, so a peak carried over from the first run would still lie within the second
  // limit.
  for (int limit : {4, 10}) {
    f.UseStandIn(limit);
    auto out = f.manager->TranslateVideoSubtitles(Context::Background(), "vid_parallel01", "fr");
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_LE(f.provider.MaxInFlight(), static_cast<size_t>(limit));
    // Asks for only two at once, because how many really overlap depends on thread scheduling.
    EXPECT_GE(f.provider.MaxInFlight(), 2u) << "batches should overlap";
  }
  // Two runs of 240 / 20 = 12 batches, with one request for each.
  EXPECT_EQ(f.provider.Calls(), 24u);
}

TEST(TranslateVideoTest, UnversionedBaseMovesToV1OnlyAfterA404) {
  AIFixture f;
  f.Start();
  auto in = f.Input("openai-compatible");
  // Replaces the "/v1" address from Input with the bare one, so the first candidate gets a 404 and
  // the second one has to be tried.
  in.CustomBaseURL = f.provider.BaseUrl();
  // A custom Authorization header must take the place of the one made from the API key, on the
  // first attempt and on the fallback alike.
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
  // The two batches run at the same time, so the order in which their requests arrive is not
  // fixed.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/chat/completions", "/chat/completions", "/v1/chat/completions",
                                             "/v1/chat/completions"}));

  // A 404 from the last candidate is a failure like any other status.
  in.CustomBaseURL = f.provider.BaseUrl() + "/v2";
  ASSERT_TRUE(f.manager->SaveProvider(in));
  auto failed = f.manager->TranslateVideoSubtitles(Context::Background(), "vid_fallback01", "de");
  ASSERT_FALSE(failed);
  // The 404 body contains a message, so that text is reported and not the bare "HTTP 404".
  EXPECT_EQ(failed.error().message(), "AI 翻译失败: not found");
}

TEST(TranslateVideoTest, RepliesThatDoNotFollowTheNumberingKeepTheEnglish) {
  AIFixture f;
  f.Start();
  f.UseStandIn();
  // Three cues fit in one batch, so a single scripted reply answers the whole run.
  AddVideo(f, "vid_partial001", Srt(3));
  struct Row {
    const char* name;
    std::string reply;
    std::vector<std::string> want;
  };
  // Each row has at least one line that differs from the English; without one the run would fail
  // instead of writing a track. In "blank translation" the first line trims to "1.", which has no
  // text and is no numbered answer, so cues 1 and 3 keep their English while "2. deux" is used.
  std::vector<Row> rows = {
      {"missing line 2", "1. un\n3. trois", {"un", "Line 2", "trois"}},
      {"fenced with commentary", "Sure! Here are the lines:\n```\n1. un\n2. deux\n3. trois\n```", {"un", "deux", "trois"}},
      {"unnumbered", "un\ndeux\ntrois", {"un", "deux", "trois"}},
      {"wrong language for some (echoed)", "1. Line 1\n2. deux\n3. Line 3", {"Line 1", "deux", "Line 3"}},
      {"blank translation", "1.   \n2. deux", {"Line 1", "deux", "Line 3"}},
  };
  for (const auto& r : rows) {
    // The script refers to the current row, so it must be replaced before the next row runs, as
    // this line does on each pass.
    f.provider.SetScript([&](const auto&) { return AIProviderStandIn::Answer(r.reply); });
    auto out = f.manager->TranslateVideoSubtitles(Context::Background(), "vid_partial001", "fr");
    ASSERT_TRUE(out) << r.name << ": " << out.error().message();
    auto entries = parseSRTEntries(ReadAll(f.DefaultLib() / "vid_partial001" / "video.fr.srt"));
    std::vector<std::string> got;
    for (const auto& e : entries) got.push_back(e.Text);
    EXPECT_EQ(got, r.want) << r.name;
    ASSERT_EQ(entries.size(), 3u);
    // The third cue starts at second 2, which shows that timings stay in place even when a reply
    // skips a number.
    EXPECT_EQ(entries[2].TimeLine, "00:00:02,000 --> 00:00:02,500") << r.name;
  }
}

TEST(TranslateVideoTest, FailuresWriteNothingAndLeaveTheVideoAsItWas) {
  AIFixture f;
  auto o = f.Options();
  // Far below the 2 s delay of the slow row, so that row times out quickly.
  o.exchange_timeout = 400ms;
  f.Start(o);
  f.UseStandIn(2);
  AddVideo(f, "vid_failures01", Srt(100));  // 5 batches
  // A translation that exists already must survive a failed run untouched.
  auto existing = f.dir.Write("lib/vid_failures01/video.de.srt", "earlier");
  // A snapshot of the record, compared after each row to show that no track was added or removed.
  auto before = f.store->GetVideo("vid_failures01");
  ASSERT_TRUE(before && before->has_value());

  using Reply = AIProviderStandIn::Reply;
  struct Row {
    const char* name;
    std::function<Reply(const AIProviderStandIn::Call&)> script;
    std::string want;  // the message, or a part of it
    bool exact;
  };
  std::vector<Row> rows = {
      {"429 with Retry-After",
       [](const auto&) {
         return AIProviderStandIn::Raw(429, R"({"error":{"message":"Rate limit reached"}})", {{"Retry-After", "7"}});
       },
       "AI 翻译失败: Rate limit reached", true},
      {"401", [](const auto&) { return AIProviderStandIn::Raw(401, R"({"error":{"message":"bad key"}})"); },
       "AI 翻译失败: bad key", true},
      {"500 with an error body on the third batch only",
       [](const AIProviderStandIn::Call& c) {
         if (c.lines.front() == "Line 41") return AIProviderStandIn::Raw(500, R"({"message":"overloaded"})");
         return AIProviderStandIn::Translated(c);
       },
       "AI 翻译失败: overloaded", true},
      {"503 with an empty body", [](const auto&) { return AIProviderStandIn::Raw(503, " "); }, "HTTP 503", true},
      {"slower than the exchange limit", [](const auto&) { return AIProviderStandIn::Answer("1. x", 2s); },
       "timed out", false},
      {"truncated body", [](const AIProviderStandIn::Call& c) {
         auto r = AIProviderStandIn::Translated(c);
         r.cut_short = true;
         return r;
       },
       "POST " , false},
      {"malformed JSON everywhere",
       [](const auto&) { return AIProviderStandIn::Raw(200, R"({"choices":[{"message":{"content":"1. x)"); },
       "AI 未返回可用的翻译内容", true},
      {"only echoes and commentary",
       [](const AIProviderStandIn::Call& c) {
         return AIProviderStandIn::Answer("I cannot translate this.\n" + AIProviderStandIn::Numbered(c.lines));
       },
       "AI 未返回可用的翻译内容", true},
  };
  for (const auto& r : rows) {
    f.provider.SetScript(r.script);
    auto calls = f.provider.Calls();
    auto out = f.manager->TranslateVideoSubtitles(Context::Background(), "vid_failures01", "de");
    ASSERT_FALSE(out) << r.name;
    if (r.exact) {
      EXPECT_EQ(out.error().message(), r.want) << r.name;
    } else {
      // Only a part is compared, as the rest of a transport error's text may vary.
      EXPECT_THAT(out.error().message(), HasSubstr(r.want)) << r.name;
    }
    // The file is written only after every batch has succeeded and at least one cue differs, so
    // the earlier content must still be there.
    EXPECT_EQ(ReadAll(existing), "earlier") << r.name;
    EXPECT_EQ(f.store->GetVideo("vid_failures01")->value(), before->value()) << r.name;
    // No retries: at most one request per batch.
    EXPECT_LE(f.provider.Calls() - calls, 5u) << r.name;
  }
}

TEST(TranslateVideoTest, ClearErrorsBeforeAnyRequest) {
  AIFixture f;
  f.Start();
  // No provider is saved yet and the video is missing too, so this also fixes the order: the
  // provider is checked first.
  EXPECT_EQ(f.manager->TranslateVideoSubtitles(Context::Background(), "vid_none00001", "fr").error().message(),
            "当前未配置可用的 AI 翻译服务");
  f.UseStandIn();
  EXPECT_EQ(f.manager->TranslateVideoSubtitles(Context::Background(), "vid_none00001", "fr").error().message(),
            "未找到该本地视频");

  // The record names an English track, so the file is used without a look at its size, and the
  // failure comes from finding no cues in it.
  AddVideo(f, "vid_empty0001", "");
  EXPECT_EQ(f.manager->TranslateVideoSubtitles(Context::Background(), "vid_empty0001", "fr").error().message(),
            "英文字幕内容为空");
  // Block 1 has no timing line and block 2 has no text, so the file has bytes but yields no
  // entries.
  AddVideo(f, "vid_broken001", "1\nno timing\n\n2\n00:00:01,000 --> 00:00:02,000\n\n");
  EXPECT_EQ(f.manager->TranslateVideoSubtitles(Context::Background(), "vid_broken001", "fr").error().message(),
            "英文字幕内容为空");

  // No English track: "video.en.srt" in the folder serves when it has bytes.
  auto v = AddVideo(f, "vid_notrack01", Srt(2));
  // With no tracks in the record, the run has to look in the folder, where AddVideo left the
  // English file.
  v.Subtitles.clear();
  ASSERT_TRUE(f.store->UpsertVideo(v));
  auto out = f.manager->TranslateVideoSubtitles(Context::Background(), "vid_notrack01", "fr");
  ASSERT_TRUE(out) << out.error().message();
  // Only the new French track: the file found in the folder serves as a source but is not added to
  // the record.
  EXPECT_EQ(out->Subtitles.size(), 1u);
  // Emptied in place, so the file exists but no longer counts as a source.
  ASSERT_TRUE(fs::WriteFileAtomic(f.DefaultLib() / "vid_notrack01" / "video.en.srt", ""));
  v.Subtitles.clear();
  // The run above stored a French track; saving v again puts back a record without tracks.
  ASSERT_TRUE(f.store->UpsertVideo(v));
  EXPECT_EQ(f.manager->TranslateVideoSubtitles(Context::Background(), "vid_notrack01", "fr").error().message(),
            "当前视频暂无英文字幕，请先通过语音识别生成英文字幕");
  // Two cues make one batch, so the single successful run accounts for the one request. The
  // failing runs stopped before sending anything.
  EXPECT_EQ(f.provider.Calls(), 1u);
}

}  // namespace
}  // namespace lumaread::ai
