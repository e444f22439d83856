// Transcription runs: audio extraction with ffmpeg, recognition with
// whisper-cli, cue segmentation, and the generated track in the video record.

#include <charconv>
#include <string>
#include <vector>

#include "asr/manager.h"
#include "asr/pieces.h"
#include "asr/segment.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/process.h"

namespace lumaread::asr {

namespace {

namespace stdfs = std::filesystem;

// The generated files of a language: video.<lang>.whisper.srt and its word cues.
std::string GeneratedSubtitle(const std::string& lang) { return "video." + lang + ".whisper.srt"; }
std::string GeneratedWords(const std::string& lang) { return "video." + lang + ".whisper.words.json"; }

constexpr const char* kErrVideoNotFound = "未找到该本地视频";
constexpr const char* kErrEngineMissing = "未检测到 whisper-cli，请先安装 whisper-cpp";
constexpr const char* kErrNoModel = "请先在「设置 → 语音识别」中下载一个 Whisper 模型";
constexpr const char* kErrNoSubtitles = "语音识别完成但未生成有效字幕";
// A code rather than a sentence: it goes out unchanged as the reported error and as the text
// wrapped around the cause, unlike the messages above.
constexpr const char* kFFmpegInstallFailed = "ffmpeg_install_failed";

// Returns a view into the argument, so the text behind it must outlive the result. Input that is
// all whitespace gives an empty view, which callers use as their test for "nothing there".
std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only: "Video.EN.srt" equals "video.en.srt", while bytes outside A-Z must
// match exactly.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Removes the staging folder on every way out of a run.
class StagingDir {
 public:
  // Takes over a folder the caller has already made; nothing is created here.
  explicit StagingDir(stdfs::path p) : path_(std::move(p)) {}
  // The result is dropped because a destructor has nobody to report it to. Copying is deleted
  // below so that a second owner cannot remove the folder while a run still uses it.
  ~StagingDir() { (void)fs::RemoveAll(path_); }
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;
  const stdfs::path& path() const { return path_; }

 private:
  stdfs::path path_;
};

// The phrase is what ffmpeg prints when "-map 0:a:0" finds no audio stream, so a silent video gets
// its own message. It needs the program's error output to be part of the text passed in.
std::string FFmpegFailureMessage(std::string_view output) {
  if (output.find("matches no streams") != std::string_view::npos) return kErrNoAudio;
  return kErrAudioFailed;
}

// Looks for known phrases anywhere in the log, case-sensitively; a single hit is enough to blame
// the model file, and everything else gets the general message.
std::string EngineFailureMessage(std::string_view log) {
  for (std::string_view sign : {"failed to load model", "failed to initialize whisper context",
                                "failed to read", "invalid model", "bad magic", "unknown tensor",
                                "tensor has wrong size", "not enough space in the context"}) {
    if (log.find(sign) != std::string_view::npos) return kErrModelDamaged;
  }
  return kErrRecognitionFailed;
}

}  // namespace

std::vector<std::string> WhisperArguments(const std::string& model, const std::string& audio,
                                          const std::string& language, int threads,
                                          const std::string& dtw_preset, const std::string& vad_model,
                                          const std::string& out_base) {
  // The one-file form only wraps its arguments in one-element lists, so both forms build the same
  // command line.
  return WhisperArguments(model, std::vector<std::string>{audio}, language, threads, dtw_preset, vad_model,
                          std::vector<std::string>{out_base});
}

// Inputs and output bases are matched by position: the n-th "-of" belongs to the n-th "-f", so
// both lists need the same length and order. The program adds ".srt" and ".json" to each base
// itself.
std::vector<std::string> WhisperArguments(const std::string& model, const std::vector<std::string>& audio,
                                          const std::string& language, int threads,
                                          const std::string& dtw_preset, const std::string& vad_model,
                                          const std::vector<std::string>& out_base) {
  std::vector<std::string> a = {"-m", model};
  for (const auto& f : audio) a.insert(a.end(), {"-f", f});
  // "-pp" prints the progress lines that parseWhisperProgressPercent reads, "-osrt" writes the
  // fallback subtitles, and "-ojf" writes the full JSON whose tokens become the timed words.
  a.insert(a.end(), {"-l", language, "-t", std::to_string(threads), "-pp", "-osrt", "-ojf"});
  // whisper.cpp does not compute DTW token times with flash attention on, so "-nfa" has to go
  // along with "-dtw".
  if (!dtw_preset.empty()) a.insert(a.end(), {"-nfa", "-dtw", dtw_preset});
  if (!vad_model.empty()) a.insert(a.end(), {"--vad", "-vm", vad_model});
  for (const auto& b : out_base) a.insert(a.end(), {"-of", b});
  return a;
}

// Reads the run of lowercase letters after the sign: "auto-detected language: en (p = 0.97)" gives
// "en", since the space ends it. A run shorter than 2 or longer than 8 letters is not taken as a
// language.
std::optional<std::string> parseDetectedLanguage(std::string_view line) {
  constexpr std::string_view kSign = "auto-detected language:";
  size_t p = line.find(kSign);
  if (p == std::string_view::npos) return std::nullopt;
  std::string_view rest = trimSpace(line.substr(p + kSign.size()));
  size_t end = 0;
  while (end < rest.size() && rest[end] >= 'a' && rest[end] <= 'z') ++end;
  if (end < 2 || end > 8) return std::nullopt;
  return std::string(rest.substr(0, end));
}

// Expects "progress", then "=", a whole number and "%": "progress =  42%" gives 42. The search for
// "=" starts 8 characters on, past the word itself.
std::optional<int> parseWhisperProgressPercent(std::string_view line) {
  size_t p = line.find("progress");
  if (p == std::string_view::npos) return std::nullopt;
  size_t eq = line.find('=', p + 8);
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view rest = trimSpace(line.substr(eq + 1));
  size_t pct = rest.find('%');
  if (pct == std::string_view::npos) return std::nullopt;
  std::string_view num = trimSpace(rest.substr(0, pct));
  if (num.empty()) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), value);
  // The whole text between "=" and "%" must be a number from 0 to 100, so "42.5" or "4 2" is
  // refused rather than read as its first digits.
  if (ec != std::errc() || end != num.data() + num.size() || value < 0 || value > 100) {
    return std::nullopt;
  }
  return value;
}

// Maps a model id to the alignment preset the program expects. Most names pass through in
// lowercase; the large ones swap dashes for dots, as "large-v3-turbo-q5_0" becomes
// "large.v3.turbo". An empty result makes WhisperArguments leave out the "-dtw" options.
std::string dtwPresetForModel(std::string_view model_id) {
  std::string id(trimSpace(model_id));
  for (char& c : id) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const char* same : {"tiny", "tiny.en", "base", "base.en", "small", "small.en", "medium",
                           "medium.en"}) {
    if (id == same) return id;
  }
  if (id == "large-v3") return "large.v3";
  if (id == "large-v3-turbo" || id == "large-v3-turbo-q5_0") return "large.v3.turbo";
  return "";
}

// Tries the requested model, then the active one, then the first downloaded one in catalogue
// order. A request that is unknown or not downloaded falls through without an error, so callers
// must go by the returned id, not the one they asked for.
Result<ResolvedModel> Manager::resolveDownloadedModel(std::string_view requested) {
  std::string_view want = trimSpace(requested);
  if (!want.empty()) {
    if (auto spec = findModelSpec(want); spec && IsModelDownloaded(spec->ID)) {
      return ResolvedModel{spec->ID, modelPath(spec->ID)};
    }
  }
  std::string active = ActiveModel();
  if (IsModelDownloaded(active)) return ResolvedModel{active, modelPath(active)};
  for (const auto& m : Catalogue()) {
    if (IsModelDownloaded(m.ID)) return ResolvedModel{m.ID, modelPath(m.ID)};
  }
  return Fail(kErrNoModel);
}

Result<std::optional<library::VideoItem>> Manager::TranscribeVideo(
    const Context::Ptr& ctx, std::string_view video_id, const TranscribeProgressFn& progress) {
  // SmartSegment matters only when no cues can be built from timed words; it then splits the long
  // cues of the program's own SRT.
  TranscribeOptions options;
  options.SmartSegment = true;
  return TranscribeVideoWithOptions(ctx, video_id, options, progress);
}

// Cancels every registered run of the video, queued ones included, and returns false when there is
// none. The contexts are copied out first so that Cancel is called without holding runsM, which
// the runs need for reporting and for unregistering.
bool Manager::CancelTranscription(std::string_view video_id) {
  std::vector<Context::Ptr> found;
  {
    std::lock_guard lock(runsM);
    auto [from, to] = runs.equal_range(std::string(video_id));
    for (auto it = from; it != to; ++it) found.push_back(it->second);
  }
  for (auto& c : found) c->Cancel();
  return !found.empty();
}

// Returns nothing when the video has no run that has reported. Otherwise it starts from the last
// report and adds the cues of the finished pieces; a missing or unreadable partial file just
// leaves the report alone.
std::optional<Json> Manager::TranscriptionPartial(std::string_view video_id) {
  const std::string id(video_id);
  TranscribeProgress last;
  {
    std::lock_guard lock(runsM);
    auto it = lastReports.find(id);
    if (it == lastReports.end()) return std::nullopt;
    last = it->second;
  }
  Json out;
  to_json(out, last);
  // The file is replaced whole after each piece, and gone once the run ends.
  auto text = fs::ReadFile(store.PartialDir() / ("asr-" + id) / kPartialTranscriptFile, 256 << 20);
  if (!text) return out;
  auto doc = ParseJson(*text);
  if (!doc || !doc->is_object()) return out;
  // The counts are taken from the file along with the cues, because finish_piece writes the file
  // before it reports: the last report may still say 2 pieces while the file already holds 3.
  for (const char* key : {"piecesDone", "doneMs", "srt", "words"}) {
    if (doc->contains(key)) out[key] = (*doc)[key];
  }
  return out;
}

// Runs one transcription from start to end: registers itself, waits its turn, finds the tools and
// the model, extracts the audio, recognises it in one or two program runs, then saves the
// subtitles and the video record. Every stage passes through report, which also feeds
// TranscriptionPartial.
Result<std::optional<library::VideoItem>> Manager::TranscribeVideoWithOptions(
    const Context::Ptr& parent, std::string_view video_id, const TranscribeOptions& options,
    const TranscribeProgressFn& progress) {
  const std::string id(video_id);
  // A context of its own lets CancelTranscription stop this run without cancelling the caller's
  // context.
  const Context::Ptr ctx = Context::WithCancel(parent ? parent : Context::Background());
  std::multimap<std::string, Context::Ptr>::iterator entry;
  {
    std::lock_guard lock(runsM);
    entry = runs.emplace(id, ctx);
  }
  // Erases by iterator, not by key, since another run of the same video may be waiting under the
  // same id. The last report goes only with the video's last run, and the id is copied first
  // because erasing destroys the key.
  struct Unregister {
    Manager* m;
    std::multimap<std::string, Context::Ptr>::iterator it;
    ~Unregister() {
      std::lock_guard lock(m->runsM);
      const std::string video = it->first;
      m->runs.erase(it);
      if (m->runs.count(video) == 0) m->lastReports.erase(video);
    }
  } unregister{this, entry};
  std::string detected;
  TranscribeProgress progress_state;  // the piece fields every report carries
  // Stores the report before calling the listener, and calls it after runsM is released, so a
  // listener may itself ask for TranscriptionPartial or cancel the run without a deadlock.
  auto report = [&](const char* stage, double percent, std::string error = {}, std::string lang = {}) {
    TranscribeProgress p = progress_state;
    p.VideoID = id;
    p.Stage = stage;
    p.Percent = percent;
    p.Error = std::move(error);
    p.Language = lang.empty() ? detected : lang;
    {
      std::lock_guard lock(runsM);
      lastReports[id] = p;
    }
    if (progress) progress(p);
  };
  auto canceled = [&]() -> std::unexpected<Error> {
    report("canceled", 0);
    return Fail(Error(kErrTranscriptionCanceled, ErrorKind::kCanceled));
  };
  // Runs take turns; a waiting one says so and can be cancelled while it waits.
  std::unique_lock run_lock(transcribeM, std::try_to_lock);
  // Polls every 50 ms instead of blocking on the mutex, because a blocked lock could not notice a
  // cancellation. Waiters get no fixed order: whichever polls first after the release goes next.
  if (!run_lock.owns_lock()) {
    report("queued", 0);
    while (!run_lock.try_lock()) {
      if (ctx->Done()) return canceled();
      ctx->SleepFor(std::chrono::milliseconds(50));
    }
  }
  if (ctx->Done()) return canceled();
  // Cancellation is checked first because a program stopped by it looks like a failed one; without
  // this the user would see an error for their own cancel.
  auto failed = [&](Error err) -> std::unexpected<Error> {
    if (ctx->Done()) return canceled();
    report("failed", 0, err.message());
    return Fail(std::move(err));
  };

  // Read only after the run's turn has come, so the record includes a track saved by the run
  // before it.
  auto found = store.GetVideo(id);
  if (!found) return Fail(found.error());
  if (!*found) return Fail(kErrVideoNotFound);
  const library::VideoItem video = **found;

  const auto engine = toolchain.ResolveWhisperCLI();
  if (engine.source == toolchain::kSourceMissing) return Fail(kErrEngineMissing);

  std::string ffmpeg = toolchain.ResolvePath("ffmpeg").path;
  if (ffmpeg.empty()) {
    report("extracting", 5);
    auto installed = toolchain.EnsureFFmpeg(ctx, nullptr);
    if (!installed) {
      report("failed", 0, kFFmpegInstallFailed);
      return Wrap(kFFmpegInstallFailed, installed.error());
    }
    ffmpeg = *installed;
  }

  auto model = resolveDownloadedModel(options.ModelID);
  if (!model) return Fail(model.error());
  // An English-only model cannot tell languages apart: it is English.
  std::string language = options.Language;
  // "small.en" gives "en"; "small" gives "auto", which lets the program detect the language and
  // turns on the English-only check further down.
  if (language.empty()) language = model->id.ends_with(".en") ? "en" : "auto";

  // Voice-activity detection drops silence and music before recognition; its
  // small model is fetched now if the first model download could not.
  std::string vad_path;
  // Voice detection is optional: if its model cannot be fetched, vad_path stays empty, the "--vad"
  // options are left out and the run goes on.
  if (VadEnabled()) {
    if (!IsModelDownloaded(kVadModelID)) {
      if (auto got = DownloadModel(ctx, kVadModelID, nullptr); !got) {
        log::Warnf("asr: transcribing without voice-activity detection: {}", got.error().message());
      }
    }
    if (IsModelDownloaded(kVadModelID)) vad_path = modelPath(kVadModelID);
  }

  // TranscriptionPartial builds this same path to find the partial transcript, so the two must
  // change together.
  const stdfs::path staging_path = store.PartialDir() / ("asr-" + id);
  if (auto made = fs::MakeDirs(staging_path); !made) {
    return Wrap("create asr staging dir", made.error());
  }
  // Declared after run_lock and therefore destroyed before it: the folder is gone before another
  // run of the same video can start using the same path.
  StagingDir staging(staging_path);
  const stdfs::path audio = staging.path() / "audio.wav";
  const stdfs::path out_base = staging.path() / "transcript";

  // Audio: 16 kHz mono 16-bit PCM.
  report("extracting", 15);
  {
    proc::Options o;
    // "-map 0:a:0" makes a file without sound fail in a way we can name.
    o.argv = {ffmpeg, "-y", "-i", video.MediaPath, "-map", "0:a:0", "-vn", "-ar", "16000", "-ac", "1",
              "-c:a", "pcm_s16le", audio.string()};
    o.env = toolchain.ChildEnv();
    // Merges the error output into run->out, where FFmpegFailureMessage looks for its phrase.
    o.combine_output = true;
    auto run = proc::Run(ctx, o);
    if (!run) return failed(Error::Wrap("音频提取失败", run.error()));
    if (!run->Success()) {
      log::Warnf("asr: ffmpeg failed for {}: {}", id, trimSpace(run->out));
      return failed(Error(FFmpegFailureMessage(run->out)));
    }
  }

  // Pieces: a long recording is cut at quiet stretches and recognised piece
  // by piece, each one's cues announced as it ends; a short one (or one we
  // cannot read) goes whole, as audio.wav.
  std::vector<AudioPiece> pieces{{0, 0}};
  WavData wav;
  if (auto data = ReadWavData(audio)) {
    wav = *data;
    // Even when the energies cannot be read, the known duration gives the single piece a real end,
    // so progress can be worked out from time.
    pieces = {{0, wav.DurationMs()}};
    if (auto energy = FrameEnergies(audio, wav)) {
      pieces = PlanPieces(*energy);
    } else {
      log::Warnf("asr: {} goes in one piece: {}", id, energy.error().message());
    }
  } else {
    log::Warnf("asr: {} goes in one piece: {}", id, data.error().message());
  }
  // Zero when the audio could not be read; overall then falls back to the percentage alone. The
  // list must never be empty here.
  const int64_t total_ms = pieces.back().EndMs;
  const bool in_pieces = pieces.size() > 1;
  progress_state.TotalMs = total_ms;
  progress_state.Pieces = in_pieces ? static_cast<int>(pieces.size()) : 0;

  // Recognition, with its progress lines on standard error.
  report("transcribing", 15);
  // The highest percentage reported so far; lower values are held back so that the bar does not
  // move backwards.
  int last = 15;
  // Overall progress when the piece [from, to) is p % done.
  auto overall = [&](const AudioPiece& piece, int64_t p) -> int {
    if (total_ms <= 0) return 15 + static_cast<int>(p * 0.8);
    const int64_t at = piece.StartMs * 100 + p * (piece.EndMs - piece.StartMs);
    return 15 + static_cast<int>(80 * at / (100 * total_ms));
  };
  std::vector<timedWord> words_so_far;  // on the video's timeline
  std::vector<srtCue> srt_cues;         // the program's own cues, for pieces
  std::string whole_srt;                // its SRT of a run in one piece, as written
  // The cues of everything recognised so far, as they would be saved.
  auto subtitles_so_far = [&](std::string* srt, std::string* words_json) {
    srt->clear();
    words_json->clear();
    if (!words_so_far.empty()) {
      // Passes a copy and keeps words_so_far unrepaired, so each call groups all the words afresh
      // and a cue may run across the edge between two pieces.
      WordSegmentation seg = SegmentTimedWords(words_so_far);
      if (seg.ok) {
        *srt = std::move(seg.srt);
        *words_json = std::move(seg.wordsJSON);
      }
    }
    // Reached when there are no words or they gave no cues; the program's own SRT is used instead,
    // whole or put together from the pieces.
    if (trimSpace(*srt).empty()) {
      std::string plain = in_pieces ? formatSRT(srt_cues) : whole_srt;
      *srt = options.SmartSegment ? SmartSegmentSRT(plain) : std::move(plain);
    }
  };

  // File names count from 1 while indexes count from 0: piece 0 is "piece-1". The extension is
  // appended by audio_of, to match how the program names its outputs.
  auto base_of = [&](size_t k) {
    return in_pieces ? staging.path() / fmt::format("piece-{}", k + 1) : out_base;
  };
  auto audio_of = [&](size_t k) { return in_pieces ? stdfs::path(base_of(k).string() + ".wav") : audio; };
  if (in_pieces) {
    for (size_t k = 0; k < pieces.size(); ++k) {
      if (auto cut = WriteWavPiece(audio, wav, pieces[k], audio_of(k)); !cut) {
        log::Warnf("asr: cutting {} failed: {}", id, cut.error().message());
        return failed(Error(kErrRecognitionFailed));
      }
    }
    (void)fs::RemoveAll(audio);  // the pieces hold it all now
  }

  // A finished piece: its words and cues moved onto the video's timeline,
  // then the done part written for a player opened now, and announced.
  auto finish_piece = [&](size_t k) {
    const AudioPiece& piece = pieces[k];
    const stdfs::path base = base_of(k);
    if (auto json = fs::ReadFile(base.string() + ".json"); json && !json->empty()) {
      if (auto words = WordsFromWhisperJSON(*json)) {
        // The program times each piece from zero: a word at 1200 ms in a piece starting at 300000
        // ms moves to 301200 ms.
        for (auto& w : *words) {
          w.StartMs += piece.StartMs;
          w.EndMs += piece.StartMs;
          words_so_far.push_back(std::move(w));
        }
      }
    }
    // Read even when the JSON gave words, so the fallback is complete if the words produce no
    // cues.
    if (auto plain = fs::ReadFile(base.string() + ".srt")) {
      if (in_pieces) {
        for (auto& c : parseSRT(*plain)) {
          c.StartMs += piece.StartMs;
          c.EndMs += piece.StartMs;
          srt_cues.push_back(std::move(c));
        }
      } else {
        whole_srt = std::move(*plain);
      }
    }
    // A recording in one piece has no partial result to announce; the final step handles its words
    // and SRT.
    if (!in_pieces) return;
    for (const char* ext : {".wav", ".json", ".srt"}) (void)fs::RemoveAll(base.string() + ext);
    std::string srt_now, words_now;
    subtitles_so_far(&srt_now, &words_now);
    Json doc = {{"videoId", id},
                {"language", language == "auto" ? "en" : language},
                {"totalMs", total_ms},
                {"pieces", static_cast<int>(pieces.size())},
                {"piecesDone", static_cast<int>(k + 1)},
                {"doneMs", piece.EndMs},
                {"srt", srt_now}};
    // "words" is left out when the cues came from the SRT fallback or the word cues do not parse.
    if (!words_now.empty()) {
      if (auto parsed = ParseJson(words_now)) doc["words"] = std::move(*parsed);
    }
    // Replaced atomically because TranscriptionPartial may read it at any moment. A failed write
    // is only logged, since the final subtitles come from memory.
    if (auto saved = fs::WriteFileAtomic(staging.path() / kPartialTranscriptFile, DumpJson(doc), 0644); !saved) {
      log::Warnf("asr: partial transcript of {}: {}", id, saved.error().message());
    }
    progress_state.PiecesDone = static_cast<int>(k + 1);
    progress_state.DoneMs = piece.EndMs;
    last = std::max(last, overall(piece, 100));
    report("transcribing", last);
  };

  // Two runs of the program: the first piece alone, where the language is
  // heard, then all the others in that language with the model loaded once.
  std::vector<std::pair<size_t, size_t>> batches = {{0, 1}};
  // Four pieces give the batches {0, 1} and {1, 4}; a single piece needs only the first.
  if (pieces.size() > 1) batches.push_back({1, pieces.size()});
  for (auto [from, to] : batches) {
    // The language heard in the first piece holds for the rest.
    const std::string batch_language = language == "auto" && detected == "en" ? "en" : language;
    std::vector<std::string> inputs, bases;
    for (size_t k = from; k < to; ++k) {
      inputs.push_back(audio_of(k).string());
      bases.push_back(base_of(k).string());
    }
    proc::Options o;
    o.argv = {engine.path};
    // The batch language is still "auto" in the second run if nothing was detected in the first
    // piece, for example because it held no speech; detection then gets another chance.
    auto args = WhisperArguments(model->path, inputs, batch_language, Threads(), dtwPresetForModel(model->id),
                                 vad_path, bases);
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = toolchain.ChildEnv();
    if (engine.source == toolchain::kSourceBundled) {
      o.env->push_back("GGML_BACKEND_PATH=" + stdfs::path(engine.path).parent_path().string());
    }
    o.capture = false;
    o.split_cr = true;
    std::string log;
    size_t current = from;  // the piece the program works on
    // Detection by the speech program itself: a language other than English
    // stops the run at once, before it transcribes.
    const Context::Ptr engine_ctx = Context::WithCancel(ctx);
    o.on_stderr_line = [&](std::string_view line) {
      if (trimSpace(line).empty()) return;
      // The program names each input as it starts reading it: the one before
      // is done, its outputs written.
      if (current + 1 < to && line.find("'" + inputs[current + 1 - from] + "'") != std::string_view::npos) {
        // Inputs are numbered within the batch, hence the "- from" above: in batch {1, 4} with
        // current at 1, the name awaited is inputs[1], the audio of piece index 2. The last piece
        // has no successor to announce its end, so the loop after the run finishes it.
        finish_piece(current++);
        // Keeps only the lines since the current piece began, so a failure message is chosen from
        // the output around the failure.
        log.clear();
      }
      log.append(line);
      log.push_back('\n');
      if (detected.empty()) {
        if (auto lang = parseDetectedLanguage(line)) {
          detected = *lang;
          report("transcribing", last, {}, detected);
          // Cancels the program's context only. ctx stays live, which is how the check after the
          // run tells another language from a cancel by the user.
          if (language == "auto" && detected != "en") engine_ctx->Cancel();
        }
      }
      if (auto p = parseWhisperProgressPercent(line)) {
        int value = overall(pieces[current], *p);
        if (value > last) {
          last = value;
          report("transcribing", value);
        }
      }
    };
    auto run = proc::Run(engine_ctx, o);
    // Must come before the checks of run: stopping the program for its language also makes the run
    // look failed, and the general message would hide the real reason.
    if (!ctx->Done() && language == "auto" && !detected.empty() && detected != "en") {
      log::Infof("asr: {} is in {}, not English", id, detected);
      return failed(Error(fmt::format("{}: {}", kErrNotEnglish, detected)));
    }
    if (!run) {
      // Cancelled mid-run, or the program could not be started.
      return failed(Error::Wrap("语音识别失败", run.error()));
    }
    if (!run->Success()) {
      std::string_view text = trimSpace(log);
      log::Warnf("asr: whisper-cli failed for {}: {}", id,
                 text.empty() ? proc::ExitError(*run).message() : std::string(text));
      return failed(Error(EngineFailureMessage(log)));
    }
    // Finishes the last piece and any whose successor was not seen in the output, looking for a
    // cancel before each one.
    while (current < to) {
      if (ctx->Done()) return canceled();
      finish_piece(current++);
    }
    if (ctx->Done()) return canceled();
  }

  // Subtitles: word-timed cues from the JSON, else the program's own SRT.
  std::string srt;
  std::string words_json;
  subtitles_so_far(&srt, &words_json);
  if (trimSpace(srt).empty()) return failed(Error(kErrNoSubtitles));
  // The last point where a cancel is honoured; from here on the files and the record are written
  // without stopping halfway.
  if (ctx->Done()) return canceled();  // nothing written yet

  report("saving", 96);
  // "auto" reaches here only when English was heard (or nothing was said).
  const std::string track_lang = language == "auto" ? "en" : language;
  const std::string subtitle_name = GeneratedSubtitle(track_lang);
  const std::string words_name = GeneratedWords(track_lang);
  const stdfs::path folder = video.FolderPath;
  const stdfs::path srt_path = folder / subtitle_name;
  // The subtitle file is written before the record is updated, so a failed save leaves the record
  // without a track that points to a missing file.
  if (auto saved = fs::WriteFileAtomic(srt_path, srt, 0644); !saved) {
    return Wrap(fmt::format("save {}", subtitle_name), saved.error());
  }
  // Word timings of an earlier run would not match the new cues.
  if (words_json.empty() || !fs::WriteFileAtomic(folder / words_name, words_json, 0644)) {
    std::error_code ec;
    // The form with an error code does not throw, and a file that was not there is no error.
    stdfs::remove(folder / words_name, ec);
  }

  library::VideoItem updated = video;
  // Puts the new track first and keeps the others in their order. An old track with the same file
  // name, in any letter case, is dropped, so a repeated run replaces its track instead of listing
  // it twice.
  updated.Subtitles.clear();
  updated.Subtitles.push_back(
      library::SubtitleTrack{track_lang, subtitle_name, srt_path.string(), "srt", true});
  for (const auto& track : video.Subtitles) {
    if (!equalFold(track.FileName, subtitle_name)) updated.Subtitles.push_back(track);
  }
  if (auto stored = store.UpsertVideo(std::move(updated)); !stored) return Fail(stored.error());

  report("ready", 100);
  // Reads the record back from the store, so the caller gets what was saved rather than the local
  // copy, which was moved away.
  return store.GetVideo(id);
}

}  // namespace lumaread::asr
