// Transcription runs against a real store, the real ffmpeg, and either the
// real bundled whisper-cli with a random-weight model or a scripted stand-in.

#include <gtest/gtest.h>

#include <cstring>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "asr/manager.h"
#include "asr/segment.h"
#include "core/fs.h"
#include "library/store.h"
#include "tests/asr/random_model.h"
#include "tests/support/temp_dir.h"
#include "toolchain/manager.h"

namespace lumaread::asr {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using lumaread::testing::ReadAll;

// Runs the speech manager end to end inside Env, a throwaway application folder, library and store
// that also collects progress reports. RealEngine links the bundled whisper-cli into the
// executable folder and writes a small random model; StandIn puts a shell script at the same path,
// and its tests choose what that script does before a run. Clips supplies the media that Env
// copies into the library. Failing runs are compared with a snapshot taken beforehand, since they
// must leave the record, earlier subtitles and staging area as they were.
void Sh(const std::string& cmd) {
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Clips made once per program: a few seconds of speech in an MP4 with a
// picture, and the same picture without any audio stream.
struct Clips {
  static const Clips& Get() {
    static Clips c;
    return c;
  }
  stdfs::path dir, speech_mp4, silent_mp4;
  // Five seconds of digital silence (an audio-only file).
  stdfs::path quiet;
  ~Clips() {
    std::error_code ec;
    stdfs::remove_all(dir, ec);
  }

 private:
  Clips() {
    dir = stdfs::temp_directory_path() / ("lumaread-asr-clips-" + std::to_string(::getpid()));
    stdfs::create_directories(dir);
    speech_mp4 = dir / "speech.mp4";
    silent_mp4 = dir / "silent.mp4";
    auto wav = dir / "speech.wav";
    Sh("espeak-ng -w " + wav.string() +
       " 'Hello there. This is a short test of offline speech recognition. Thank you.'");
    Sh("ffmpeg -v error -y -f lavfi -i color=c=black:s=64x48:r=10 -i " + wav.string() +
       " -shortest -c:v libx264 -pix_fmt yuv420p -c:a aac " + speech_mp4.string());
    Sh("ffmpeg -v error -y -f lavfi -i color=c=black:s=64x48:r=10 -t 1 -c:v libx264 -pix_fmt yuv420p " +
       silent_mp4.string());
    quiet = dir / "quiet.wav";
    Sh("ffmpeg -v error -y -f lavfi -i anullsrc=r=16000:cl=mono -t 5 " + quiet.string());
  }
};

// A clip of about two and a half minutes: the speech of the short clip again
// and again, three seconds of silence after each. Made on first use.
const stdfs::path& LongClip() {
  static const stdfs::path path = [] {
    const auto& c = Clips::Get();
    auto silence = c.dir / "gap.wav";
    auto list = c.dir / "long.txt";
    auto out = c.dir / "long.mp4";
    Sh("ffmpeg -v error -y -f lavfi -i anullsrc=r=22050:cl=mono -t 3 -c:a pcm_s16le " + silence.string());
    {
      std::ofstream l(list);
      for (int i = 0; i < 19; ++i) l << "file '" << (c.dir / "speech.wav").string() << "'\nfile '" << silence.string() << "'\n";
    }
    Sh("ffmpeg -v error -y -f lavfi -i color=c=black:s=64x48:r=5 -f concat -safe 0 -i " + list.string() +
       " -shortest -c:v libx264 -pix_fmt yuv420p -c:a aac " + out.string());
    return out;
  }();
  return path;
}

struct Report {
  std::string stage;
  double percent;
  std::string error;
  std::string language = {};
  int pieces_done = 0;
  int64_t done_ms = 0;
  int64_t total_ms = 0;
  int pieces = 0;
  bool operator==(const Report& o) const { return stage == o.stage && percent == o.percent && error == o.error; }
};
// Lets gtest print a readable report when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << "(" << r.stage << ", " << r.percent << (r.error.empty() ? "" : ", " + r.error) << ")";
}

// A speech manager with its store, toolchain and application folder in a temp dir.
struct Env {
  // Members are built from top to bottom and destroyed in reverse. The folder therefore outlives
  // what is opened in it, and the manager goes before the store and toolchain it was given.
  lumaread::testing::TempDir tmp;
  stdfs::path app = tmp / "app";
  stdfs::path exe_dir = tmp / "exe";
  stdfs::path whisper_dir = exe_dir / "whisper";
  stdfs::path lib = tmp / "lib";
  std::unique_ptr<library::Store> store;
  std::unique_ptr<toolchain::Manager> tools;
  std::unique_ptr<Manager> asr;
  // Guards reports, because runs may be started on other threads than the one that reads them.
  std::mutex mu;
  std::vector<Report> reports;

  explicit Env(bool with_ffmpeg = true) {
    stdfs::create_directories(app / "bin");
    stdfs::create_directories(whisper_dir);
    if (with_ffmpeg) stdfs::create_symlink("/usr/bin/ffmpeg", app / "bin" / "ffmpeg");
    auto s = library::Store::Open(app / "lumaread.db", lib);
    if (!s) throw std::runtime_error(s.error().message());
    store = std::move(*s);
    toolchain::Options o;
    o.app_data_dir = app;
    o.executable_dir = exe_dir;
    // Nothing answers here: an installation attempt fails at once.
    o.ffmpeg_linux_base = "http://127.0.0.1:9";
    tools = std::make_unique<toolchain::Manager>(o);
    // Nothing answers here either: the voice-activity model is never fetched.
    Options ao;
    ao.huggingface_vad_index = ao.hf_mirror_vad_index = "http://127.0.0.1:9/index";
    asr = std::make_unique<Manager>(app, *store, *tools, ao);
    // Tests run side by side: a few threads each, not every processor.
    if (!asr->SetThreads(std::min(4, AvailableProcessors()))) throw std::runtime_error("threads");
  }

  stdfs::path ModelPath(const std::string& file) { return app / "models" / "whisper" / file; }
  void PutModel(const std::string& file, const std::string& bytes = "model") {
    stdfs::create_directories(ModelPath(file).parent_path());
    std::ofstream(ModelPath(file)) << bytes;
  }

  // A video in the library with an English subtitle file and, optionally, an
  // earlier generated track (its file name spelled as given).
  library::VideoItem AddVideo(const std::string& id, const stdfs::path& media,
                              const std::string& earlier_generated = "") {
    library::VideoItem v;
    v.VideoID = id;
    v.Title = "Clip " + id;
    v.FolderPath = (lib / ("Clip " + id)).string();
    stdfs::create_directories(v.FolderPath);
    v.MediaPath = (stdfs::path(v.FolderPath) / "video.mp4").string();
    // An empty media path leaves the record pointing at a video file that does not exist.
    if (!media.empty()) stdfs::copy_file(media, v.MediaPath);
    std::ofstream(stdfs::path(v.FolderPath) / "video.en.srt") << "1\n00:00:00,000 --> 00:00:01,000\nhi\n";
    v.Subtitles.push_back({"en", "video.en.srt", (stdfs::path(v.FolderPath) / "video.en.srt").string(), "srt", false});
    if (!earlier_generated.empty()) {
      auto p = stdfs::path(v.FolderPath) / earlier_generated;
      std::ofstream(p) << "1\n00:00:00,000 --> 00:00:01,000\nearlier\n";
      // The word timings keep the standard lower-case name even when the track's own name is
      // spelled differently.
      std::ofstream(stdfs::path(v.FolderPath) / "video.en.whisper.words.json") << "[\"earlier\"]";
      // Inserted in front, because a generated track is listed before the downloaded ones.
      v.Subtitles.insert(v.Subtitles.begin(), {"en", earlier_generated, p.string(), "srt", true});
    }
    auto stored = store->UpsertVideo(v);
    if (!stored) throw std::runtime_error(stored.error().message());
    // Returns the item as the store gives it back, so later comparisons with Get start from the
    // same form.
    return *stored;
  }

  TranscribeProgressFn Progress() {
    return [this](const TranscribeProgress& p) {
      std::lock_guard lock(mu);
      reports.push_back({p.Stage, p.Percent, p.Error, p.Language, p.PiecesDone, p.DoneMs, p.TotalMs, p.Pieces});
    };
  }
  std::vector<Report> Reports() {
    std::lock_guard lock(mu);
    return reports;
  }

  Result<std::optional<library::VideoItem>> Run(const std::string& id, TranscribeOptions o = {},
                                                Context::Ptr ctx = Context::Background()) {
    return asr->TranscribeVideoWithOptions(ctx, id, o, Progress());
  }

  // Both value() calls throw when the lookup fails or finds nothing, so a lost record ends the
  // test at once.
  library::VideoItem Get(const std::string& id) { return store->GetVideo(id).value().value(); }
  // A run works in a folder named asr- plus the video id, so a leftover one means cleanup was
  // missed. A missing parent folder counts as nothing left.
  bool StagingLeft() {
    auto partial = store->PartialDir();
    if (!stdfs::exists(partial)) return false;
    for (const auto& e : stdfs::directory_iterator(partial)) {
      if (e.path().filename().string().starts_with("asr-")) return true;
    }
    return false;
  }
};

// ---------------------------------------------------------------------------
// The real engine.

stdfs::path BundledWhisper() {
  const char* p = std::getenv("LUMAREAD_WHISPER_CLI");
  // A path cannot be built from a null pointer, so an unset variable becomes an empty path.
  return p == nullptr ? stdfs::path() : stdfs::path(p);
}

class RealEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cli = BundledWhisper();
    // An unset variable skips the test, but one that names a missing file fails it: a build that
    // should have produced the engine must not pass unnoticed.
    if (cli.empty()) GTEST_SKIP() << "LUMAREAD_WHISPER_CLI is not set (ctest sets it)";
    ASSERT_TRUE(stdfs::exists(cli)) << cli << " was not built (target whisper_bundle)";
    stdfs::create_symlink(cli, env.whisper_dir / "whisper-cli");
    stdfs::create_directories(env.ModelPath("x").parent_path());
    ASSERT_TRUE(testing::WriteRandomWhisperModel(env.ModelPath("ggml-tiny.bin")));
  }
  Env env;
};

TEST_F(RealEngine, TranscribesSpeechIntoCuesWordsAndTrack) {
  ASSERT_EQ(env.tools->ResolveWhisperCLI().source, "bundled");
  auto before = env.AddVideo("vid_000000000001", Clips::Get().speech_mp4, "video.en.whisper.srt");
  TranscribeOptions o;
  o.ModelID = "tiny";  // "-dtw tiny" runs with the model's tiny-shaped decoder
  o.Language = "en";   // the random model hears some other language
  auto r = env.Run(before.VideoID, o);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->has_value());
  const library::VideoItem& v = **r;

  auto reports = env.Reports();
  ASSERT_GE(reports.size(), 4u);
  EXPECT_EQ(reports[0], (Report{"extracting", 15, ""}));
  EXPECT_EQ(reports[1], (Report{"transcribing", 15, ""}));
  EXPECT_EQ(reports[reports.size() - 2], (Report{"saving", 96, ""}));
  EXPECT_EQ(reports.back(), (Report{"ready", 100, ""}));
  for (size_t i = 2; i + 2 < reports.size(); ++i) {
    EXPECT_EQ(reports[i].stage, "transcribing");
    EXPECT_GT(reports[i].percent, reports[i - 1].percent);
    EXPECT_LE(reports[i].percent, 95);
  }

  // The generated track first, the downloaded one kept, no second generated track.
  ASSERT_EQ(v.Subtitles.size(), 2u);
  auto srt_path = stdfs::path(v.FolderPath) / "video.en.whisper.srt";
  EXPECT_EQ(v.Subtitles[0], (library::SubtitleTrack{"en", "video.en.whisper.srt", srt_path.string(), "srt", true}));
  EXPECT_EQ(v.Subtitles[1].FileName, "video.en.srt");
  EXPECT_EQ(v, env.Get(v.VideoID));

  // The word cues and the SRT describe the same cues.
  std::string srt = ReadAll(srt_path);
  auto cues = parseSRT(srt);
  ASSERT_FALSE(cues.empty()) << srt;
  EXPECT_EQ(srt.find("earlier"), std::string::npos);
  auto words = nlohmann::json::parse(ReadAll(stdfs::path(v.FolderPath) / "video.en.whisper.words.json"));
  ASSERT_TRUE(words.is_array());
  ASSERT_EQ(words.size(), cues.size());
  for (size_t i = 0; i < cues.size(); ++i) {
    EXPECT_EQ(words[i]["s"], cues[i].StartMs);
    EXPECT_EQ(words[i]["e"], cues[i].EndMs);
    ASSERT_FALSE(words[i]["w"].empty());
    EXPECT_EQ(words[i]["w"][0]["t"], "nmb");  // the one word the model knows
  }
  struct stat st{};
  ASSERT_EQ(::stat(srt_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(env.StagingLeft());
}

TEST_F(RealEngine, BadInputFailsClearlyAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    stdfs::path media;
    std::string error_prefix;
  };
  std::string bytes = ReadAll(env.ModelPath("ggml-tiny.bin"));
  std::vector<Case> cases = {
      {"truncated model",
       [&] {
         std::ofstream(env.ModelPath("ggml-tiny.bin"), std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
       },
       Clips::Get().speech_mp4, kErrModelDamaged},
      {"corrupt model", [&] { std::ofstream(env.ModelPath("ggml-tiny.bin"), std::ios::trunc) << std::string(4096, 'x'); },
       Clips::Get().speech_mp4, kErrModelDamaged},
      {"video without audio", [&] { std::ofstream(env.ModelPath("ggml-tiny.bin"), std::ios::trunc) << bytes; },
       Clips::Get().silent_mp4, kErrNoAudio},
  };
  int n = 0;
  for (const auto& c : cases) {
    c.prepare();
    auto before = env.AddVideo("vid_00000000010" + std::to_string(n++), c.media, "video.en.whisper.srt");
    std::string earlier = ReadAll(stdfs::path(before.FolderPath) / "video.en.whisper.srt");
    env.reports.clear();
    TranscribeOptions o;
    o.ModelID = "tiny";
    auto r = env.Run(before.VideoID, o);
    ASSERT_FALSE(r) << c.name;
    // A short sentence for the user; the tool's output went to the log.
    EXPECT_EQ(r.error().message(), c.error_prefix) << c.name;
    auto reports = env.Reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (Report{"failed", 0, r.error().message()})) << c.name;
    EXPECT_EQ(env.Get(before.VideoID), before) << c.name;
    EXPECT_EQ(ReadAll(stdfs::path(before.FolderPath) / "video.en.whisper.srt"), earlier) << c.name;
    EXPECT_EQ(ReadAll(stdfs::path(before.FolderPath) / "video.en.whisper.words.json"), "[\"earlier\"]") << c.name;
    EXPECT_FALSE(env.StagingLeft()) << c.name;
  }
}

// With the voice-activity model (a hand-set one that hears loudness), the
// speech program skips silence: the random model, which without it writes its
// word over silence too (a slow run under the sanitizers, so not repeated
// here), then writes nothing for a silent file, and still writes cues for speech.
TEST_F(RealEngine, VoiceActivityDetectionDropsTheSilence) {
  ASSERT_TRUE(testing::WriteLoudnessVadModel(env.ModelPath(kVadFileName)));
  struct Case {
    const char* name;
    stdfs::path media;
    bool vad;
    bool cues;
  };
  const Case cases[] = {
      {"silence with VAD", Clips::Get().quiet, true, false},
      {"speech with VAD", Clips::Get().speech_mp4, true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(env.asr->SetVadEnabled(c.vad));
    auto before = env.AddVideo("vid_00000000030" + std::to_string(n++), c.media);
    TranscribeOptions o;
    o.ModelID = "tiny";
    o.Language = "en";
    auto r = env.Run(before.VideoID, o);
    if (c.cues) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_FALSE(parseSRT(ReadAll(stdfs::path(before.FolderPath) / "video.en.whisper.srt")).empty());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "语音识别完成但未生成有效字幕");
      EXPECT_FALSE(stdfs::exists(stdfs::path(before.FolderPath) / "video.en.whisper.srt"));
    }
  }
}

// The speech program names the language it hears; anything but English stops
// the run before a file is written, and going on in that language makes its track.
TEST_F(RealEngine, NonEnglishSpeechStopsAndCanGoOnInItsLanguage) {
  auto before = env.AddVideo("vid_000000000002", Clips::Get().speech_mp4, "video.en.whisper.srt");
  TranscribeOptions o;
  o.ModelID = "tiny";
  auto r = env.Run(before.VideoID, o);
  ASSERT_FALSE(r) << "the random model was expected to hear a language other than English";
  const std::string msg = r.error().message();
  ASSERT_TRUE(msg.starts_with(std::string(kErrNotEnglish) + ": ")) << msg;
  const std::string lang = msg.substr(std::strlen(kErrNotEnglish) + 2);
  ASSERT_NE(lang, "en");
  auto reports = env.Reports();
  EXPECT_EQ(reports.back(), (Report{"failed", 0, msg}));
  EXPECT_EQ(reports.back().language, lang);
  EXPECT_EQ(env.Get(before.VideoID), before);
  EXPECT_FALSE(env.StagingLeft());

  o.Language = lang;
  r = env.Run(before.VideoID, o);
  ASSERT_TRUE(r) << r.error().message();
  const library::VideoItem& v = **r;
  ASSERT_EQ(v.Subtitles.size(), 3u);
  const std::string name = "video." + lang + ".whisper.srt";
  EXPECT_EQ(v.Subtitles[0], (library::SubtitleTrack{lang, name, (stdfs::path(v.FolderPath) / name).string(), "srt", true}));
  EXPECT_EQ(v.Subtitles[1].FileName, "video.en.whisper.srt");  // the English one stays
  EXPECT_FALSE(parseSRT(ReadAll(stdfs::path(v.FolderPath) / name)).empty());
}

// A long clip goes in pieces: each finished piece is announced with the done
// part readable (as a player opened then would read it), its cues placed on
// the video's timeline; the saved files are those of a one-piece run, and a
// run cancelled after its first piece leaves nothing behind.
TEST_F(RealEngine, LongClipIsTranscribedAndAnnouncedPieceByPiece) {
  auto before = env.AddVideo("vid_000000000040", LongClip());
  const std::string id = before.VideoID;
  const auto folder = stdfs::path(before.FolderPath);
  struct Seen {
    int pieces_done;
    int64_t done_ms;
    std::vector<srtCue> cues;
    size_t word_cues;
  };
  std::vector<Seen> seen;
  std::vector<Report> reports;
  auto progress = [&](const TranscribeProgress& p) {
    reports.push_back({p.Stage, p.Percent, p.Error, p.Language, p.PiecesDone, p.DoneMs, p.TotalMs, p.Pieces});
    if (p.PiecesDone == 0 || (!seen.empty() && seen.back().pieces_done == p.PiecesDone)) return;
    auto partial = env.asr->TranscriptionPartial(id);
    ASSERT_TRUE(partial.has_value());
    ASSERT_EQ((*partial)["piecesDone"], p.PiecesDone);
    ASSERT_EQ((*partial)["doneMs"], p.DoneMs);
    seen.push_back({p.PiecesDone, p.DoneMs, parseSRT((*partial)["srt"].get<std::string>()),
                    partial->contains("words") ? (*partial)["words"].size() : 0});
  };
  TranscribeOptions o;
  o.ModelID = "tiny";
  o.Language = "en";
  auto r = env.asr->TranscribeVideoWithOptions(Context::Background(), id, o, progress);
  ASSERT_TRUE(r) << r.error().message();

  // Pieces in order, the done part growing to the whole clip.
  ASSERT_GE(seen.size(), 3u);
  const int64_t total = reports.back().total_ms;
  EXPECT_GT(total, 140000);
  int64_t prev_done = 0;
  for (size_t k = 0; k < seen.size(); ++k) {
    SCOPED_TRACE("piece " + std::to_string(k + 1));
    EXPECT_EQ(seen[k].pieces_done, static_cast<int>(k + 1));
    EXPECT_GT(seen[k].done_ms, prev_done);
    // What the done part holds lies on the video's timeline, within it, and
    // grows: the cues a piece adds lie in that piece.
    ASSERT_FALSE(seen[k].cues.empty());
    EXPECT_EQ(seen[k].word_cues, seen[k].cues.size());
    size_t kept = k == 0 ? 0 : seen[k - 1].cues.size() - 1;  // the last cue may grow into the next piece
    ASSERT_GE(seen[k].cues.size(), kept + 1);
    for (size_t i = 0; i < kept; ++i) EXPECT_EQ(seen[k].cues[i], seen[k - 1].cues[i]) << i;
    for (size_t i = k == 0 ? 0 : seen[k - 1].cues.size(); i < seen[k].cues.size(); ++i) {
      EXPECT_GE(seen[k].cues[i].StartMs, prev_done - 100) << i;
      EXPECT_LE(seen[k].cues[i].StartMs, seen[k].done_ms) << i;
    }
    // Not squeezed in after the done part (as words left at their piece's own
    // times would be): a later piece's words reach past its middle.
    if (k > 0) {
      EXPECT_GT(seen[k].cues.back().EndMs, (prev_done + seen[k].done_ms) / 2);
    }
    prev_done = seen[k].done_ms;
  }
  EXPECT_EQ(prev_done, total);
  EXPECT_EQ(static_cast<int>(seen.size()), reports.back().pieces);
  // Each piece is announced as soon as the program moves on to the next one,
  // not all at its end: progress reports of the next piece come in between.
  for (int k = 1; k < static_cast<int>(seen.size()); ++k) {
    size_t first = 0, last = 0;
    for (size_t i = 0; i < reports.size(); ++i) {
      if (reports[i].pieces_done == k && first == 0) first = i;
      if (reports[i].pieces_done == k) last = i;
    }
    EXPECT_GT(last, first) << "nothing reported while piece " << k + 1 << " was recognised";
  }
  // Progress only grows, and the run ends as a one-piece run does.
  for (size_t i = 1; i + 2 < reports.size(); ++i) EXPECT_GE(reports[i].percent, reports[i - 1].percent) << i;
  EXPECT_EQ(reports[reports.size() - 2].stage, "saving");
  EXPECT_EQ(reports.back().stage, "ready");

  // The saved files: the done part of the last piece, in the one-piece
  // formats and names, registered as the generated track.
  const library::VideoItem& v = **r;
  ASSERT_EQ(v.Subtitles.size(), 2u);
  EXPECT_EQ(v.Subtitles[0], (library::SubtitleTrack{"en", "video.en.whisper.srt",
                                                     (folder / "video.en.whisper.srt").string(), "srt", true}));
  std::string srt = ReadAll(folder / "video.en.whisper.srt");
  auto cues = parseSRT(srt);
  EXPECT_EQ(cues, seen.back().cues);
  EXPECT_EQ(formatSRT(cues), srt);
  auto words = nlohmann::json::parse(ReadAll(folder / "video.en.whisper.words.json"));
  ASSERT_EQ(words.size(), cues.size());
  for (size_t i = 0; i < cues.size(); ++i) {
    EXPECT_EQ(words[i]["s"], cues[i].StartMs);
    EXPECT_EQ(words[i]["e"], cues[i].EndMs);
    if (i > 0) {
      EXPECT_GE(cues[i].StartMs, cues[i - 1].EndMs) << "cues overlap or repeat at " << i;
    }
  }
  EXPECT_FALSE(env.StagingLeft());
  EXPECT_FALSE(env.asr->TranscriptionPartial(id).has_value());

  // Again, cancelled once the first piece is announced.
  seen.clear();
  reports.clear();
  stdfs::remove(folder / "video.en.whisper.srt");
  stdfs::remove(folder / "video.en.whisper.words.json");
  auto before_cancel = env.Get(id);
  auto canceling = [&](const TranscribeProgress& p) {
    reports.push_back({p.Stage, p.Percent, p.Error});
    if (p.PiecesDone == 1 && seen.empty()) {
      seen.push_back({});
      EXPECT_TRUE(env.asr->CancelTranscription(id));
    }
  };
  r = env.asr->TranscribeVideoWithOptions(Context::Background(), id, o, canceling);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kErrTranscriptionCanceled);
  EXPECT_EQ(reports.back(), (Report{"canceled", 0, ""}));
  EXPECT_FALSE(stdfs::exists(folder / "video.en.whisper.srt"));
  EXPECT_FALSE(stdfs::exists(folder / "video.en.whisper.words.json"));
  EXPECT_EQ(env.Get(id), before_cancel);
  EXPECT_FALSE(env.StagingLeft());
  EXPECT_FALSE(env.asr->TranscriptionPartial(id).has_value());

  // The language is heard in the first piece: the random model's is not
  // English, so the run stops there, before any piece is announced.
  reports.clear();
  o.Language.clear();
  r = env.asr->TranscribeVideoWithOptions(Context::Background(), id, o, progress);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with(std::string(kErrNotEnglish) + ": ")) << r.error().message();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().stage, "failed");
  for (const auto& rep : reports) EXPECT_EQ(rep.pieces_done, 0);
  EXPECT_FALSE(stdfs::exists(folder / "video.en.whisper.srt"));
  EXPECT_FALSE(env.StagingLeft());
}

// ---------------------------------------------------------------------------
// A scripted stand-in for whisper-cli: it records its arguments and backend
// path, then runs the test's shell snippet with $out set to the output base.

class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loop remembers the previous argument and takes the one after -of as the output base. The
    // snippet is sourced, not started, so it sees $out and $dir, and an exit in it ends the script
    // with that status.
    std::ofstream(env.whisper_dir / "whisper-cli")
        << "#!/bin/sh\n"
           "dir=$(dirname \"$0\")\n"
           "printf '%s\\n' \"$@\" > \"$dir/args\"\n"
           "printf '%s' \"$GGML_BACKEND_PATH\" > \"$dir/backend\"\n"
           "out=''; prev=''\n"
           "for a in \"$@\"; do [ \"$prev\" = -of ] && out=$a; prev=$a; done\n"
           ". \"$dir/behaviour\"\n";
    // The script needs its execute permission, and the temporary stream has closed the file by
    // now; Linux refuses to run a file that is still open for writing.
    stdfs::permissions(env.whisper_dir / "whisper-cli", stdfs::perms::owner_all);
    // The only model present, so a run that names none has to settle on this one.
    env.PutModel("ggml-large-v3-turbo-q5_0.bin");
    // By default the engine succeeds with a single cue, for tests that care about something else.
    Behave("printf '1\\n00:00:00,000 --> 00:00:01,000\\nfallback words\\n' > \"$out.srt\"\n");
  }
  // Replaces the whole snippet. The script reads it at each start, so the change applies from the
  // next run.
  void Behave(const std::string& snippet) { std::ofstream(env.whisper_dir / "behaviour") << snippet; }
  std::string Args() { return ReadAll(env.whisper_dir / "args"); }
  std::string Video(const std::string& earlier = "") {
    // The running number leads the id: the first video is vid_100000000000, the second
    // vid_200000000000.
    return env.AddVideo("vid_" + std::to_string(++n_) + "00000000000", Clips::Get().speech_mp4, earlier).VideoID;
  }
  Env env;
  int n_ = 0;
};

TEST_F(StandIn, ArgumentsEnvironmentAndProgressMapping) {
  auto id = Video();
  Behave(
      "printf 'whisper_print_progress_callback: progress =  45%%\\r' >&2\n"
      "printf 'progress = 30%%\\nprogress 50%%\\nprogress = 50\\nprogress = 120%%\\n' >&2\n"
      "printf 'whisper_print_progress_callback: progress = 100%%\\n' >&2\n"
      "printf '1\\n00:00:00,000 --> 00:00:01,000\\nhello\\n' > \"$out.srt\"\n");
  auto r = env.Run(id);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(env.Reports(), (std::vector<Report>{{"extracting", 15, ""},
                                                {"transcribing", 15, ""},
                                                {"transcribing", 51, ""},
                                                {"transcribing", 95, ""},
                                                {"saving", 96, ""},
                                                {"ready", 100, ""}}));
  auto staging = env.store->PartialDir() / ("asr-" + id);
  EXPECT_EQ(Args(), "-m\n" + env.ModelPath("ggml-large-v3-turbo-q5_0.bin").string() + "\n-f\n" +
                        (staging / "audio.wav").string() + "\n-l\nauto\n-t\n" +
                        std::to_string(env.asr->Threads()) +
                        "\n-pp\n-osrt\n-ojf\n-nfa\n-dtw\nlarge.v3.turbo\n-of\n" +
                        (staging / "transcript").string() + "\n");
  EXPECT_EQ(ReadAll(env.whisper_dir / "backend"), env.whisper_dir.string());
  EXPECT_FALSE(env.StagingLeft());
}

TEST_F(StandIn, SubtitleSources) {
  // Two sentences in one cue of 6000 ms. They have 24 and 27 characters, and a split by length
  // falls at 6000 * 24 / 51 = 2823 ms, the boundary expected of the smart case below.
  const std::string long_srt =
      "1\n00:00:00,000 --> 00:00:06,000\nThe first sentence here. And the second one is here.\n";
  // The full stop is a token of its own, ending at 450. It must join the word before it without
  // stretching it, so both the word and the cue end at 400, not at 450 or at the segment's 900.
  const std::string json = R"({"transcription":[{"offsets":{"from":0,"to":900},"tokens":[)"
                           R"({"text":" Hello","offsets":{"from":0,"to":400}},{"text":".","offsets":{"from":400,"to":450}}]}]})";
  struct Case {
    const char* name;
    std::string snippet;
    bool smart;
    std::string want_srt;    // empty: the run fails with the no-subtitles error
    bool want_words;
  };
  // The quoted EOF stops the shell from expanding anything in the text. The added newline ends up
  // in the file, which is why the unchanged SRT is expected as long_srt plus one newline.
  auto write = [](const std::string& text, const std::string& ext) {
    return "cat > \"$out." + ext + "\" <<'EOF'\n" + text + "\nEOF\n";
  };
  std::vector<Case> cases = {
      {"word-timed JSON wins over the SRT", write(json, "json") + write(long_srt, "srt"), false,
       "1\n00:00:00,000 --> 00:00:00,400\nHello.\n", true},
      {"SRT saved unchanged without smart segmentation", write(long_srt, "srt"), false, long_srt + "\n", false},
      {"SRT re-cut with smart segmentation", write(long_srt, "srt"), true,
       "1\n00:00:00,000 --> 00:00:02,823\nThe first sentence here.\n\n"
       "2\n00:00:02,823 --> 00:00:06,000\nAnd the second one is here.\n",
       false},
      {"JSON of the wrong types falls back to the SRT",
       write(R"({"transcription":[{"tokens":[{"text":1}]}]})", "json") + write(long_srt, "srt"), false,
       long_srt + "\n", false},
      {"JSON of the wrong types and no SRT", write(R"({"transcription":"x"})", "json"), false, "", false},
      {"blank outputs", ": > \"$out.json\"; printf '\\n \\n' > \"$out.srt\"\n", true, "", false},
      {"no outputs at all", "exit 0\n", true, "", false},
  };
  for (const auto& c : cases) {
    // Each case starts with an earlier generated track, so success must replace it and failure
    // must keep it.
    auto id = Video("video.en.whisper.srt");
    auto before = env.Get(id);
    auto folder = stdfs::path(before.FolderPath);
    Behave(c.snippet);
    env.reports.clear();
    TranscribeOptions o;
    o.SmartSegment = c.smart;
    auto r = env.Run(id, o);
    if (c.want_srt.empty()) {
      // The script exits with 0 in these cases too: a successful engine without usable subtitles
      // still counts as a failed run.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), "语音识别完成但未生成有效字幕") << c.name;
      EXPECT_EQ(env.Reports().back(), (Report{"failed", 0, "语音识别完成但未生成有效字幕"})) << c.name;
      EXPECT_EQ(env.Get(id), before) << c.name;
      EXPECT_EQ(ReadAll(folder / "video.en.whisper.srt"), "1\n00:00:00,000 --> 00:00:01,000\nearlier\n") << c.name;
      EXPECT_EQ(ReadAll(folder / "video.en.whisper.words.json"), "[\"earlier\"]") << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(ReadAll(folder / "video.en.whisper.srt"), c.want_srt) << c.name;
      // Word timings of the earlier run never stay beside new cues.
      EXPECT_EQ(stdfs::exists(folder / "video.en.whisper.words.json"), c.want_words) << c.name;
      if (c.want_words) {
        // The times match the single cue in the expected SRT, and the word appears without its
        // leading blank.
        EXPECT_EQ(ReadAll(folder / "video.en.whisper.words.json"),
                  R"([{"s":0,"e":400,"w":[{"t":"Hello.","s":0,"e":400}]}])");
      }
    }
    EXPECT_FALSE(env.StagingLeft()) << c.name;
  }
}

TEST_F(StandIn, GeneratedTrackReplacesEarlierOneWhateverItsCase) {
  // Linux treats the two spellings as different files, so the old track has to be recognised by a
  // comparison that ignores case. Otherwise the list would hold two generated tracks.
  auto id = Video("VIDEO.EN.Whisper.SRT");
  auto r = env.Run(id);
  ASSERT_TRUE(r) << r.error().message();
  const auto& subs = (*r)->Subtitles;
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0].FileName, "video.en.whisper.srt");
  EXPECT_TRUE(subs[0].AutoGenerated);
  EXPECT_EQ(subs[1].FileName, "video.en.srt");
}

TEST_F(StandIn, EngineFailureReportsItsLog) {
  auto id = Video();
  auto before = env.Get(id);
  Behave("echo 'whisper_init_from_file: failed to load model' >&2\nprintf '\\r  \\n' >&2\nexit 3\n");
  auto r = env.Run(id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kErrModelDamaged);
  EXPECT_EQ(env.Reports().back(), (Report{"failed", 0, r.error().message()}));
  EXPECT_EQ(env.Get(id), before);
  EXPECT_FALSE(env.StagingLeft());
}

TEST_F(StandIn, OtherEngineFailuresSayLittleAndLogTheRest) {
  auto id = Video();
  Behave("echo 'ggml: out of memory' >&2\nexit 3\n");
  auto r = env.Run(id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kErrRecognitionFailed);
}

// Thread count, voice-activity model and language as the program receives them.
TEST_F(StandIn, ThreadsVoiceActivityAndLanguageArguments) {
  env.PutModel(kVadFileName, "vad");
  env.PutModel("ggml-small.en.bin");
  struct Case {
    const char* name;
    bool vad;
    int threads;
    std::string model, language, want;
  };
  const std::string vad = "--vad\n-vm\n" + env.ModelPath(kVadFileName).string() + "\n";
  const Case cases[] = {
      {"two threads, VAD", true, 2, "", "", "-l\nauto\n-t\n2\n-pp\n-osrt\n-ojf\n-nfa\n-dtw\nlarge.v3.turbo\n" + vad},
      {"one thread, no VAD", false, 1, "", "", "-l\nauto\n-t\n1\n-pp\n-osrt\n-ojf\n-nfa\n-dtw\nlarge.v3.turbo\n"},
      {"English-only model", true, 1, "small.en", "", "-l\nen\n-t\n1\n-pp\n-osrt\n-ojf\n-nfa\n-dtw\nsmall.en\n" + vad},
      {"chosen language", true, 1, "", "de", "-l\nde\n-t\n1\n-pp\n-osrt\n-ojf\n-nfa\n-dtw\nlarge.v3.turbo\n" + vad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(env.asr->SetVadEnabled(c.vad));
    ASSERT_TRUE(env.asr->SetThreads(c.threads));
    TranscribeOptions o;
    o.ModelID = c.model;
    o.Language = c.language;
    ASSERT_TRUE(env.Run(Video(), o));
    std::string args = Args();
    size_t from = args.find("-l\n");
    size_t to = args.find("-of\n");
    ASSERT_NE(from, std::string::npos);
    EXPECT_EQ(args.substr(from, to - from), c.want);
  }
}

// Each piece is its own audio file; what the program finds in it is moved to
// where the piece starts in the video, whatever the program's output.
TEST_F(StandIn, PiecesLandWhereTheyStartInTheVideo) {
  auto id = env.AddVideo("vid_000000000041", LongClip()).VideoID;
  const auto folder = stdfs::path(env.Get(id).FolderPath);
  const std::string json = R"({"transcription":[{"offsets":{"from":0,"to":1000},"tokens":[)"
                           R"({"text":" Piece.","offsets":{"from":100,"to":900}}]}]})";
  struct Case {
    const char* name;
    std::string snippet;
    bool words;
  };
  const Case cases[] = {
      {"word-timed JSON", "cat > \"$o.json\" <<'EOF'\n" + json + "\nEOF\n", true},
      {"the program's SRT", "printf '1\\n00:00:00,100 --> 00:00:00,900\\nPiece.\\n' > \"$o.srt\"\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Like the program: each input named as it is read, then its outputs
    // written to its own base; the inputs are recorded, one run a line.
    Behave("fs=''; os=''; prev=''\n"
           "for a in \"$@\"; do [ \"$prev\" = -f ] && fs=\"$fs $a\"; [ \"$prev\" = -of ] && os=\"$os $a\"; prev=$a; done\n"
           "echo $fs >> \"$dir/inputs\"\n"
           "set -- $os\n"
           "for f in $fs; do echo \"read_audio_data: reading audio data from '$f' ...\" >&2; o=$1; shift\n" +
           c.snippet + "done\n");
    stdfs::remove(env.whisper_dir / "inputs");
    env.reports.clear();
    TranscribeOptions o;
    o.SmartSegment = false;
    auto r = env.Run(id, o);
    ASSERT_TRUE(r) << r.error().message();
    std::vector<int64_t> starts = {0};
    for (const auto& rep : env.Reports()) {
      if (rep.pieces_done == static_cast<int>(starts.size())) starts.push_back(rep.done_ms);
    }
    ASSERT_GE(starts.size(), 4u);
    EXPECT_EQ(starts.back(), env.Reports().back().total_ms);
    starts.pop_back();
    // The first piece alone, then all the others in one run of the program.
    std::string want_inputs;
    std::vector<srtCue> want;
    for (size_t k = 0; k < starts.size(); ++k) {
      if (k > 1) want_inputs += " ";
      want_inputs += (env.store->PartialDir() / ("asr-" + id) / fmt::format("piece-{}.wav", k + 1)).string();
      if (k == 0) want_inputs += "\n";
      want.push_back({starts[k] + 100, starts[k] + 900, "Piece."});
    }
    want_inputs += "\n";
    EXPECT_EQ(ReadAll(env.whisper_dir / "inputs"), want_inputs);
    EXPECT_EQ(parseSRT(ReadAll(folder / "video.en.whisper.srt")), want);
    EXPECT_EQ(stdfs::exists(folder / "video.en.whisper.words.json"), c.words);
    EXPECT_FALSE(env.StagingLeft());
  }
}

TEST_F(StandIn, CancellingKillsTheEngine) {
  auto id = Video();
  auto before = env.Get(id);
  auto pid_file = env.whisper_dir / "pid";
  Behave("echo $$ > \"$dir/pid.tmp\"; mv \"$dir/pid.tmp\" \"$dir/pid\"; exec sleep 60\n");
  EXPECT_FALSE(env.asr->CancelTranscription(id)) << "nothing runs yet";
  std::jthread canceller([&] {
    // Cancel once the engine is running (it writes its pid first).
    for (int i = 0; i < 2000 && !stdfs::exists(pid_file); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(env.asr->CancelTranscription(id));
  });
  auto started = std::chrono::steady_clock::now();
  auto r = env.Run(id);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().IsCanceled()) << r.error().message();
  EXPECT_EQ(r.error().message(), kErrTranscriptionCanceled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  pid_t pid = std::stoi(ReadAll(pid_file));
  EXPECT_EQ(::kill(pid, 0), -1);  // gone, not just orphaned
  EXPECT_EQ(env.Reports().back(), (Report{"canceled", 0, ""}));
  EXPECT_EQ(env.Get(id), before);
  EXPECT_FALSE(env.StagingLeft());
}

TEST_F(StandIn, RunsOneAtATime) {
  auto first = Video();
  auto second = Video();
  // Each run logs its start and end; the first waits for a go-ahead file.
  Behave(
      "echo start >> \"$dir/log\"\n"
      "while [ ! -f \"$dir/go\" ]; do sleep 0.01; done\n"
      "echo end >> \"$dir/log\"\n"
      "printf '1\\n00:00:00,000 --> 00:00:01,000\\nok\\n' > \"$out.srt\"\n");
  std::jthread a([&] { EXPECT_TRUE(env.Run(first)); });
  for (int i = 0; i < 2000 && ReadAll(env.whisper_dir / "log").empty(); ++i) std::this_thread::sleep_for(5ms);
  std::vector<Report> b_reports;
  std::jthread b([&] {
    auto r = env.asr->TranscribeVideo(Context::Background(), second,
                                      [&](const TranscribeProgress& p) { b_reports.push_back({p.Stage, p.Percent, ""}); });
    EXPECT_TRUE(r);
  });
  // The second run waits for the first, and says so.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ReadAll(env.whisper_dir / "log"), "start\n");
  ASSERT_FALSE(b_reports.empty());
  EXPECT_EQ(b_reports.front(), (Report{"queued", 0, ""}));
  std::ofstream(env.whisper_dir / "go") << "";
  a.join();
  b.join();
  EXPECT_EQ(ReadAll(env.whisper_dir / "log"), "start\nend\nstart\nend\n");
  ASSERT_FALSE(b_reports.empty());
  EXPECT_EQ(b_reports.back(), (Report{"ready", 100, ""}));
}

TEST_F(StandIn, FailuresBeforeTheRun) {
  auto id = Video();
  // Unknown video.
  auto r = env.Run("vid_ffffffffffff");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "未找到该本地视频");
  // A requested model that is not downloaded falls back to one that is.
  TranscribeOptions o;
  o.ModelID = "tiny";
  ASSERT_TRUE(env.Run(id, o));
  // The recorded arguments show which model was really used; the successful result alone would
  // not.
  EXPECT_NE(Args().find("ggml-large-v3-turbo-q5_0.bin"), std::string::npos);
  // No model at all.
  stdfs::remove(env.ModelPath("ggml-large-v3-turbo-q5_0.bin"));
  env.PutModel("ggml-small.bin", "");  // empty: not downloaded
  // The run above left its reports behind, and the next check needs an empty list.
  env.reports.clear();
  r = env.Run(id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "请先在「设置 → 语音识别」中下载一个 Whisper 模型");
  // A missing requirement is returned before the first report, unlike an error during the run,
  // which ends in a failed report.
  EXPECT_TRUE(env.Reports().empty());
  // No engine.
  stdfs::remove(env.whisper_dir / "whisper-cli");
  r = env.Run(id);
  ASSERT_FALSE(r);
  // No usable model is left either, so this message also shows that the engine is checked before
  // the model.
  EXPECT_EQ(r.error().message(), "未检测到 whisper-cli，请先安装 whisper-cpp");
  EXPECT_TRUE(env.Reports().empty());
  EXPECT_FALSE(env.StagingLeft());
}

TEST(Transcribe, MissingFFmpegThatCannotBeInstalled) {
  Env env(/*with_ffmpeg=*/false);
  // Never gets to do any work: the script and the model are there so that the run passes those
  // checks and reaches the search for ffmpeg.
  std::ofstream(env.whisper_dir / "whisper-cli") << "#!/bin/sh\nexit 0\n";
  stdfs::permissions(env.whisper_dir / "whisper-cli", stdfs::perms::owner_all);
  env.PutModel("ggml-base.bin");
  auto before = env.AddVideo("vid_aaaaaaaaaaaa", Clips::Get().speech_mp4);
  auto r = env.Run(before.VideoID);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("ffmpeg_install_failed: ")) << r.error().message();
  // Extracting is reported at 5 while ffmpeg is still being installed, not at the usual 15. The
  // report carries the bare code, whereas the returned error adds the details after it.
  EXPECT_EQ(env.Reports(), (std::vector<Report>{{"extracting", 5, ""}, {"failed", 0, "ffmpeg_install_failed"}}));
  EXPECT_EQ(env.Get(before.VideoID), before);
  EXPECT_FALSE(env.StagingLeft());
}

TEST(Transcribe, ProgressLinesAndPresets) {
  struct P {
    const char* line;
    std::optional<int> want;
  };
  // Accepted is a whole number from 0 to 100 between an equals sign and a percent sign, with
  // optional blanks. 4.5 must be refused, not read as 4 or 5, and so must a line where the word
  // comes last.
  for (const auto& c : std::vector<P>{{"whisper_print_progress_callback: progress =  45%", 45},
                                      {"progress = 0%", 0},
                                      {"progress=100 %", 100},
                                      {"progress = 120%", std::nullopt},
                                      {"progress 45%", std::nullopt},
                                      {"progress = 45", std::nullopt},
                                      {"progress = -1%", std::nullopt},
                                      {"progress = 4.5%", std::nullopt},
                                      {"= 45% progress", std::nullopt}}) {
    EXPECT_EQ(parseWhisperProgressPercent(c.line), c.want) << c.line;
  }
  // Ids are trimmed and lower-cased, then matched to the engine's dotted names. A quantised model
  // shares the preset of its base model, and an id without a preset here, such as large-v2, gives
  // an empty string.
  for (const auto& [id, preset] : std::vector<std::pair<std::string, std::string>>{
           {"tiny", "tiny"}, {" Medium.EN ", "medium.en"}, {"large-v3", "large.v3"},
           {"large-v3-turbo", "large.v3.turbo"}, {"large-v3-turbo-q5_0", "large.v3.turbo"},
           {"large-v2", ""}, {"", ""}}) {
    EXPECT_EQ(dtwPresetForModel(id), preset) << id;
  }
}

}  // namespace
}  // namespace lumaread::asr
