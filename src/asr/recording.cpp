// A learner's recording through the same tools as a video's transcription: ffmpeg to 16 kHz mono
// PCM, then the speech program, text only.

#include "asr/recording.h"

#include "asr/manager.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/process.h"
#include "toolchain/manager.h"

namespace lumaread::asr {

namespace {

namespace stdfs = std::filesystem;

constexpr const char* kErrEngineMissing = "未检测到 whisper-cli，请先安装 whisper-cpp";

// The folder goes on every way out.
struct Staging {
  stdfs::path path;
  ~Staging() {
    // A destructor has no way to report a failed removal, so the result is dropped.
    if (!path.empty()) (void)fs::RemoveAll(path);
  }
};

// The program's lines joined by single spaces.
std::string OneLine(std::string_view text) {
  std::string out;
  // A space is only noted here and written before the next visible character, so leading and
  // trailing whitespace vanish: " a \n b " becomes "a b".
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

// Searches the program's output for loader messages, so that a broken model file gets its own
// error instead of the general one.
bool LooksDamaged(std::string_view log) {
  for (std::string_view sign : {"failed to load model", "failed to initialize whisper context", "invalid model",
                                "bad magic", "unknown tensor", "tensor has wrong size"}) {
    if (log.find(sign) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

Result<RecordingTranscript> TranscribeRecording(const Context::Ptr& parent, Manager& asr, const toolchain::Manager& tools,
                                                std::string_view audio, const stdfs::path& staging_parent,
                                                std::chrono::milliseconds limit) {
  // The size and the tools are checked before a folder is made, so these failures leave nothing on
  // disk.
  if (audio.empty() || audio.size() > kMaxRecordingBytes) return Fail(kErrRecordingUnreadable);
  const auto engine = tools.ResolveWhisperCLI();
  if (engine.source == toolchain::kSourceMissing || engine.path.empty()) return Fail(kErrEngineMissing);
  const std::string ffmpeg = tools.ResolvePath("ffmpeg").path;
  if (ffmpeg.empty()) return Fail(kErrNoFFmpeg);
  auto model = asr.resolveDownloadedModel("");
  if (!model) return Fail(model.error());

  // One deadline covers both programs: time spent decoding is taken from the time left for
  // recognition.
  const Context::Ptr ctx = Context::WithTimeout(parent ? parent : Context::Background(), limit);
  auto stopped = [&]() -> std::unexpected<Error> {
    // The derived context ends for either reason, so the parent is asked first; if it is not done,
    // the limit ran out.
    if (parent && parent->Done()) return Fail(Error(kErrRecordingCanceled, ErrorKind::kCanceled));
    return Fail(kErrRecordingTimedOut);
  };

  if (auto made = fs::MakeDirs(staging_parent); !made) return Wrap("create recording staging dir", made.error());
  auto dir = fs::CreateTempDir(staging_parent, "shadow-");
  if (!dir) return Wrap("create recording staging dir", dir.error());
  // From here on each return removes the folder, so whatever the caller needs must be copied out
  // before then.
  Staging staging{*dir};
  const stdfs::path input = staging.path / "recording";
  const stdfs::path wav = staging.path / "recording.wav";
  const stdfs::path out_base = staging.path / "heard";
  if (auto wrote = fs::WriteFileAtomic(input, audio); !wrote) return Wrap("keep recording", wrote.error());

  {
    proc::Options o;
    // Only the first audio stream is kept, video is dropped, and the length is capped because a
    // small compressed file can hold a very long recording.
    o.argv = {ffmpeg, "-nostdin", "-y", "-i", input.string(), "-map", "0:a:0", "-vn", "-t",
              std::to_string(kMaxRecordingSeconds), "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", wav.string()};
    o.env = tools.ChildEnv();
    o.combine_output = true;
    auto run = proc::Run(ctx, o);
    // This comes before the run's own result, since a program killed by the context would
    // otherwise be reported as an unreadable recording.
    if (ctx->Done()) return stopped();
    if (!run) {
      log::Warnf("shadowing: ffmpeg did not run: {}", run.error().message());
      return Fail(kErrRecordingUnreadable);
    }
    if (!run->Success()) {
      log::Warnf("shadowing: ffmpeg could not read the recording: {}", OneLine(run->out));
      return Fail(kErrRecordingUnreadable);
    }
  }

  {
    proc::Options o;
    // No timestamps, text file only: the score needs the words, not their times.
    o.argv = {engine.path, "-m", model->path, "-f", wav.string(), "-l", "en", "-t", std::to_string(asr.Threads()),
              "-nt", "-otxt", "-of", out_base.string()};
    o.env = tools.ChildEnv();
    if (engine.source == toolchain::kSourceBundled) {
      // The bundled program is given its own folder as the place of its backends; an engine from
      // elsewhere keeps the plain child environment.
      o.env->push_back("GGML_BACKEND_PATH=" + stdfs::path(engine.path).parent_path().string());
    }
    o.combine_output = true;
    o.capture_limit = 256 * 1024;
    auto run = proc::Run(ctx, o);
    if (ctx->Done()) return stopped();
    if (!run) {
      log::Warnf("shadowing: whisper-cli did not run: {}", run.error().message());
      return Fail(kErrRecognitionFailed);
    }
    if (!run->Success()) {
      // The log gets at most 2000 bytes, while the damage check below searches the full captured
      // output.
      log::Warnf("shadowing: whisper-cli failed: {}", OneLine(run->out).substr(0, 2000));
      return Fail(LooksDamaged(run->out) ? kErrModelDamaged : kErrRecognitionFailed);
    }
  }
  // The program adds ".txt" to the name given with -of, so the same suffix is added here; the read
  // is limited to 1 MiB.
  auto text = fs::ReadFile(out_base.string() + ".txt", 1 << 20);
  if (!text) {
    log::Warnf("shadowing: no text from whisper-cli: {}", text.error().message());
    return Fail(kErrRecognitionFailed);
  }
  // A recording with no words yields an empty text, not an error.
  return RecordingTranscript{OneLine(*text), model->id};
}

}  // namespace lumaread::asr
