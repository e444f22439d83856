// The download run: tools for the job, yt-dlp, conversion for the web view and
// publishing the finished folder into the library.
#include "tasks/manager.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "core/fs.h"
#include "core/process.h"
#include "core/text.h"
#include "library/store.h"
#include "tasks/internal.h"
#include "tasks/media_files.h"
#include "tasks/ytdlp.h"
#include "toolchain/manager.h"

namespace lumaread::tasks {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using internal::IsMissing;
using internal::OnExit;

namespace {

// At least one processor idle on average over the last minute.
bool ProcessorIdle() {
  double load[1] = {0};
  const unsigned processors = std::thread::hardware_concurrency();
  // The processor count may be 0 when unknown, and getloadavg returns how many samples it filled
  // in. Either failure counts as busy, so the work runs in sequence.
  if (processors == 0 || ::getloadavg(load, 1) != 1) return false;
  // With 8 processors a load of 7.0 passes (8 <= 8) and 7.2 does not.
  return load[0] + 1 <= processors;
}

// Keeps the end of long tool output, where the reason of a failure is.
std::string TailText(std::string_view text, size_t max) {
  // Sizes are in bytes, and the three dots come on top of max: a cut text is max + 3 bytes long.
  if (text.size() <= max) return std::string(text);
  return "..." + std::string(text.substr(text.size() - max));
}

}  // namespace

// ------------------------------------------------------------------ tools

Result<Manager::Tools> Manager::ensureToolchainForDownload(const Context::Ptr& ctx,
                                                           DownloadTask& task) {
  // Finds the three programs and installs what is missing, moving the task through an installing
  // stage if yt-dlp or ffmpeg is absent. A missing ffprobe alone is fetched without touching the
  // task.
  auto ytdlp = toolchain_.ResolvePath("yt-dlp");
  auto ffmpeg = toolchain_.ResolvePath("ffmpeg");
  auto ffprobe = toolchain_.ResolvePath("ffprobe");
  const bool ytdlpMissing = IsMissing(ytdlp);
  const bool ffmpegMissing = IsMissing(ffmpeg);
  const bool ffprobeMissing = IsMissing(ffprobe);
  Tools tools{ytdlp.path, ffmpeg.path};
  if (!ytdlpMissing && !ffmpegMissing && !ffprobeMissing) return tools;

  bool installed = false;
  // Announced on the way out whatever the outcome, since a failed install may still follow one
  // that succeeded. If just ffprobe was missing, it is announced only after a successful install.
  OnExit announce([&] {
    if (ytdlpMissing || ffmpegMissing || installed) {
      Broadcast(kEventToolchainUpdated, Json(toolchain_.Status(root_)));
    }
  });

  if (ytdlpMissing || ffmpegMissing) {
    task.Status = std::string(library::kStatusProcessing);
    task.Stage = std::string(library::kStageInstallingToolchain);
    task.Progress = 2;
    saveAndEmit(task);
  }

  // Shared by both installs, so the second carries on from the progress the first one stored. The
  // callbacks hold references to this and to the task, so they must not outlive this function.
  double lastStored = 0;
  auto mapped = [&](double base, double span) {
    return [this, &task, &lastStored, base, span](const toolchain::InstallProgress& p) {
      Broadcast(kEventToolchainProgress, Json(p));
      // Maps a tool's own 0 to 100 into its share of the bar: with base 48 and span 50, 50 percent
      // shows as 73.
      double v = std::clamp(base + p.Percent / 100.0 * span, 2.0, 98.0);
      // Every report is broadcast, but the task is saved only after 3 more points, or on each
      // report from 95 up. This spares the store a write per report.
      if (v >= lastStored + 3 || v >= 95) {
        lastStored = v;
        task.Progress = v;
        saveAndEmit(task);
      }
    };
  };

  if (ytdlpMissing) {
    // When both tools are missing, yt-dlp fills 2 to 48 and ffmpeg 48 to 98; a single one gets the
    // whole range from 2 to 98.
    auto r = toolchain_.EnsureYtDlp(ctx, mapped(2, ffmpegMissing ? 46 : 96));
    if (!r) return Wrap("install yt-dlp", r.error());
    tools.downloader = *r;
    installed = true;
  }
  if (ffmpegMissing || ffprobeMissing) {
    toolchain::ProgressFn progress;
    // Left empty when only ffprobe is missing: ffmpeg works already, so the task has no install
    // progress to show for it.
    if (ffmpegMissing) progress = ytdlpMissing ? mapped(48, 50) : mapped(2, 96);
    auto r = toolchain_.EnsureFFmpeg(ctx, progress);
    if (!r) return Wrap("install ffmpeg", r.error());
    tools.converter = *r;
    installed = true;
  }
  return tools;
}

// Returns the path of ffmpeg for jobs that need no downloader, installing it first if necessary.
// Progress is stored by the same 3-point rule as in ensureToolchainForDownload, here over the
// whole bar.
Result<std::string> Manager::ensureFFmpegForTask(const Context::Ptr& ctx, DownloadTask& task) {
  auto ffmpeg = toolchain_.ResolvePath("ffmpeg");
  if (IsMissing(ffmpeg)) {
    task.Status = std::string(library::kStatusProcessing);
    task.Stage = std::string(library::kStageInstallingToolchain);
    task.Progress = 2;
    saveAndEmit(task);
    double lastStored = 0;
    auto r = toolchain_.EnsureFFmpeg(ctx, [&](const toolchain::InstallProgress& p) {
      Broadcast(kEventToolchainProgress, Json(p));
      double v = std::clamp(p.Percent, 2.0, 98.0);
      if (v >= lastStored + 3 || v >= 95) {
        lastStored = v;
        task.Progress = v;
        saveAndEmit(task);
      }
    });
    // Sent after a failed install as well, so that listeners see the actual state.
    Broadcast(kEventToolchainUpdated, Json(toolchain_.Status(root_)));
    return r;
  }
  // ffmpeg is there but its companion is not: the same install call supplies it, without progress
  // and without changing the task's stage.
  if (IsMissing(toolchain_.ResolvePath("ffprobe"))) return toolchain_.EnsureFFmpeg(ctx, nullptr);
  return ffmpeg.path;
}

// ------------------------------------------------------------------ media

Manager::MediaProbe Manager::probeMedia(const Context::Ptr& ctx, const stdfs::path& path) {
  // Every failure gives an empty probe instead of an error. Callers read a duration of 0 and empty
  // codec names as unknown.
  auto ffprobe = toolchain_.ResolvePath("ffprobe");
  if (IsMissing(ffprobe)) return {};
  proc::Options o;
  o.argv = {ffprobe.path, "-v", "error", "-print_format", "json", "-show_format", "-show_streams",
            path.string()};
  o.env = childEnv();
  o.timeout = options_.probe_timeout;
  o.capture_limit = 4 << 20;
  auto run = proc::Run(ctx, o);
  if (!run || !run->Success()) return {};
  auto doc = ParseJson(run->out);
  if (!doc || !doc->is_object()) return {};
  MediaProbe out;
  if (auto f = doc->find("format"); f != doc->end() && f->is_object()) {
    std::string d = json::GetString(*f, "duration");
    char* end = nullptr;
    // The duration arrives as text. "123.6" becomes 124, while text that is not a number parses as
    // 0 and leaves the duration unknown. strtod also accepts "inf", which the finite check rejects
    // before rounding.
    double secs = d.empty() ? 0 : std::strtod(d.c_str(), &end);
    if (secs > 0 && std::isfinite(secs)) out.duration_sec = std::llround(secs);
  }
  if (auto s = doc->find("streams"); s != doc->end() && s->is_array()) {
    for (const auto& stream : *s) {
      std::string type = json::GetString(stream, "codec_type");
      std::string codec = LowerAscii(json::GetString(stream, "codec_name"));
      // The first stream of each kind decides; later ones, such as further audio tracks, are
      // ignored.
      if (type == "video" && out.video_codec.empty()) out.video_codec = codec;
      if (type == "audio" && out.audio_codec.empty()) out.audio_codec = codec;
    }
  }
  return out;
}

Status Manager::finalizeWebViewMP4(const Context::Ptr& ctx, const std::string& converter,
                                   const stdfs::path& source, const stdfs::path& destination,
                                   const std::string& video_codec, const std::string& audio_codec,
                                   int64_t /*duration*/) {
  // For callers that do not care whether the streams were copied or encoded anew.
  auto r = finalizeWebViewMP4Copied(ctx, converter, source, destination, video_codec, audio_codec);
  if (!r) return Fail(r.error());
  return Ok();
}

// Writes an MP4 for the web view. The value is true when the streams were copied unchanged and
// false when they were re-encoded, in which case an earlier probe of the source no longer
// describes the file.
Result<bool> Manager::finalizeWebViewMP4Copied(const Context::Ptr& ctx, const std::string& converter,
                                               const stdfs::path& source,
                                               const stdfs::path& destination,
                                               const std::string& video_codec,
                                               const std::string& audio_codec) {
  // ffmpeg writes beside the destination, so a broken or cancelled run never leaves a half-written
  // file under the final name. The name ends in .mp4 because ffmpeg picks the container from it.
  const stdfs::path work = destination.string() + ".tmp.mp4";
  OnExit cleanup([&] { std::error_code ec; stdfs::remove(work, ec); });

  // No audio codec is acceptable for copying, so a silent video passes. An empty video codec, as
  // after a failed probe, leads to encoding.
  const bool copyable = (video_codec == "h264" || video_codec == "hevc") &&
                        (audio_codec == "aac" || audio_codec == "mp3" || audio_codec.empty());
  if (copyable) {
    proc::Options o;
    // faststart moves the index to the front of the file, so a player can start before reading to
    // the end.
    o.argv = {converter, "-y", "-i", source.string(), "-c", "copy", "-movflags", "+faststart",
              work.string()};
    o.env = childEnv();
    o.capture = false;
    auto run = proc::Run(ctx, o);
    if (run && run->Success()) {
      LR_TRY(replaceFile(work, destination));
      return true;
    }
    // A copy can fail because the job was cancelled; without this check a long encode would be
    // started for nothing. Any other failure falls through to encoding.
    if (ctx->Done()) return Fail(ctx->Err());
  }

  proc::Options o;
  o.argv = {converter, "-y", "-i", source.string(), "-c:v", "libx264", "-preset", "veryfast",
            "-crf", "22", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "-movflags",
            "+faststart", work.string()};
  o.env = childEnv();
  // Both output streams are kept here, unlike in the copy, because this is the last attempt and
  // its output explains the failure.
  o.combine_output = true;
  o.capture_limit = 1 << 20;
  auto run = proc::Run(ctx, o);
  if (!run) return Fail(run.error());
  if (!run->Success()) {
    return Fail(Error(fmt::format("{}: {}", proc::ExitError(*run).message(),
                                  TailText(TrimAscii(run->out), 2000))));
  }
  LR_TRY(replaceFile(work, destination));
  return false;
}
// ------------------------------------------------------------------ jobs

void Manager::runTask(Context::Ptr ctx, DownloadTask task, EnqueueRequest request) {
  // The guards in this function run in reverse order of declaration: the subtitle thread stops,
  // the staging folder goes, the slot is released, and this one comes last. A job stopped by
  // quitting keeps its request.
  OnExit frame([&] {
    if (!stoppedByQuit(task)) forgetRequest(task.ID);
    finishJob(task);
  });
  if (!acquireSlot(ctx)) {
    cancelTask(task);
    return;
  }
  OnExit slot([&] { releaseSlot(); });

  auto tools = ensureToolchainForDownload(ctx, task);
  // Cancellation is tested before the error, because a cancelled install also returns one and the
  // task would otherwise be marked as failed.
  if (ctx->Done()) return cancelTask(task);
  if (!tools) return failTask(task, tools.error().message());
  ensureJsRuntimeForDownload(ctx, task, tools->downloader, task.Stage != library::kStageInstallingToolchain);
  if (ctx->Done()) return cancelTask(task);

  auto made = makeStagingDir(task);
  if (!made) return failTask(task, made.error().message());
  const stdfs::path staging = *made;
  // Quitting keeps the partial files for resuming at the next start.
  OnExit removeStaging([&] {
    if (!stoppedByQuit(task)) (void)fs::RemoveAll(staging);
  });

  task.Status = std::string(library::kStatusDownloading);
  task.Stage = std::string(library::kStageDownloading);
  task.Progress = 0;
  saveAndEmit(task);

  // The subtitle passes need only the page, so when a processor is free they
  // run beside the media transfer instead of after it, where they were most of
  // a job's extra time. Any way out of the job stops them before the staging
  // folder goes.
  auto subtitleCtx = Context::WithCancel(ctx);
  std::vector<SubtitleFile> subtitles;
  std::jthread subtitleThread;
  // The option, when set, replaces the load measurement and decides alone.
  const bool beside = options_.subtitles_beside_transfer ? options_.subtitles_beside_transfer()
                                                         : ProcessorIdle();
  if (wantsSiteSubtitles(request) && beside) {
    // The inputs are captured by value, but the result is written straight into this function's
    // vector. Nothing here may touch that vector until the thread has been joined.
    subtitleThread = std::jthread([this, &subtitles, subtitleCtx, downloader = tools->downloader,
                                   converter = tools->converter, staging, url = task.URL,
                                   lang = request.TranslateTargetLang] {
      subtitles = downloadVideoSubtitles(subtitleCtx, downloader, converter, staging, url, lang);
    });
  }
  OnExit stopSubtitles([&] {
    // Cancelling before the join keeps a failed job from waiting for the subtitle passes to
    // finish. After a normal run the thread is already joined, and only the cancel remains.
    subtitleCtx->Cancel();
    if (subtitleThread.joinable()) subtitleThread.join();
  });

  // Three outcomes: no value means cancelled, a non-empty text is the reason of a failure, and an
  // empty text is success.
  if (auto failed = runDownloader(ctx, task, tools->downloader, tools->converter, staging); !failed) {
    return cancelTask(task);
  } else if (!failed->empty()) {
    return failTask(task, *failed);
  }

  YtDlpInfo info = readYtDlpInfoJSON(staging);
  // Details from the page fill gaps only. A title equal to the video ID counts as a gap, since it
  // is a placeholder and not a real title.
  if (!info.title.empty() && (task.Title.empty() || task.Title == task.VideoID)) {
    task.Title = info.title;
  }
  if (!info.channel.empty() && task.Channel.empty()) task.Channel = info.channel;
  if (!info.thumbnail.empty() && task.ThumbnailURL.empty()) task.ThumbnailURL = info.thumbnail;

  auto media = findDownloadedMedia(staging);
  if (!media) return failTask(task, media.error().message());

  task.Status = std::string(library::kStatusProcessing);
  task.Stage = std::string(library::kStageProcessing);
  task.Progress = 96;
  task.Speed.clear();
  task.ETA.clear();
  saveAndEmit(task);

  // The finished files are gathered in their own folder, so publishing takes just these and not
  // the downloader's leftovers.
  const stdfs::path ready = staging / "ready";
  if (auto st = fs::MakeDirs(ready); !st) {
    return failTask(task, "create ready dir: " + st.error().message());
  }
  const stdfs::path readyMedia = ready / library::kMediaFileName;
  // These codecs decide between copying and encoding; a failed probe costs an encode but does not
  // end the job.
  const MediaProbe source = probeMedia(ctx, *media);
  auto copied = finalizeWebViewMP4Copied(ctx, tools->converter, *media, readyMedia,
                                         source.video_codec, source.audio_codec);
  if (!copied) {
    // As with the tools, a cancelled conversion must not be shown as a failure.
    if (ctx->Done()) return cancelTask(task);
    return failTask(task, "ffmpeg post-process failed: " + copied.error().message());
  }

  // The staging folder is searched for a thumbnail the downloader left. A missing cover does not
  // fail the job.
  const bool hasCover =
      prepareCoverImage(ctx, tools->converter, staging, readyMedia, ready / library::kCoverFileName);

  // The join is what makes the vector ready to read. If no thread was started, because the
  // processors were busy, the passes run now.
  if (subtitleThread.joinable()) {
    subtitleThread.join();
  } else if (wantsSiteSubtitles(request)) {
    subtitles = downloadVideoSubtitles(ctx, tools->downloader, tools->converter, staging, task.URL,
                                       request.TranslateTargetLang);
  }
  const std::vector<SubtitleFile> kept = keepSubtitleTracks(subtitles, ready);
  const bool hasEnglish =
      std::any_of(kept.begin(), kept.end(), [](const SubtitleFile& t) { return t.lang == "en"; });

  // A stream copy keeps codecs and duration, so the first probe still holds;
  // only a re-encoded file is probed again.
  MediaProbe final = *copied && source.duration_sec >= 1 ? source : probeMedia(ctx, readyMedia);
  const int64_t size = fs::FileSize(readyMedia);
  // Nothing has been published yet, so a vanished file can still fail the job without leaving a
  // row in the library.
  if (size < 0) {
    return failTask(task, "stat final video: " +
                              fs::ErrnoError("stat", readyMedia, ENOENT).message());
  }
  // When the probe gives no duration, the one from the downloader's info file is used.
  const int64_t duration = final.duration_sec >= 1 ? final.duration_sec : info.duration;

  VideoItem item;
  item.VideoID = task.VideoID;
  item.SourceURL = task.URL;
  item.Title = task.Title;
  item.Channel = task.Channel;
  item.ThumbnailURL = task.ThumbnailURL;
  item.DurationSec = duration;
  // Only a file name for now: publishVideo puts the final folder in front once it is known, and
  // takes an empty value to mean no cover.
  if (hasCover) item.CoverPath = library::kCoverFileName;
  item.MediaSize = size;
  item.VideoCodec = final.video_codec;
  item.AudioCodec = final.audio_codec;
  for (const auto& track : kept) {
    library::SubtitleTrack st;
    st.Language = track.lang;
    // Must stay the same pattern as in keepSubtitleTracks, which named the file on disk.
    st.FileName = fmt::format("video.{}.srt", track.lang);
    st.Format = "srt";
    st.AutoGenerated = track.autoGenerated;
    item.Subtitles.push_back(std::move(st));
  }
  auto saved = publishVideo(ready, staging, std::move(item));
  if (!saved) return failTask(task, saved.error().message());

  task.Status = std::string(library::kStatusCompleted);
  task.Stage = std::string(library::kStageReady);
  task.Progress = 100;
  task.ErrorMessage.clear();
  saveAndEmit(task);
  Broadcast(kEventVideoReady, library::ToJson(*saved));

  PostDownloadHook hook;
  {
    // The hook is copied under the lock and called outside it, so a long hook holds up no other
    // user of the mutex.
    std::lock_guard lock(mu_);
    hook = postDownloadHook_;
  }
  if (hook && (request.AutoTranscribe || request.AutoTranslate)) {
    // The context hangs on the root and not on the job, so transcription or translation goes on
    // after this job has ended.
    auto hookCtx = Context::WithCancel(root_);
    startThread([hook, hookCtx, id = task.VideoID, request, hasEnglish] {
      hook(hookCtx, id, request, hasEnglish);
    });
  }
}

// Puts the finished folder into the library, then saves the row, then removes the folder of an
// earlier download. The item comes in with bare file names and goes out with full paths.
Result<VideoItem> Manager::publishVideo(const stdfs::path& ready, const stdfs::path& staging,
                                       VideoItem item) {
  std::string oldFolder;
  // Read before the save below, which overwrites the earlier row. A changed title can give a new
  // folder name, and then this is the only trace of the old one. If the lookup fails, the old
  // folder is simply left in place.
  if (auto old = store_.GetVideo(item.VideoID); old && old->has_value()) {
    oldFolder = TrimAscii((*old)->FolderPath);
  }
  const stdfs::path libraryDir = store_.LibraryDir();
  const stdfs::path target = libraryDir / library::BuildVideoFolderName(item.Title, item.VideoID);
  if (auto st = publishVideoDir(ready, target, staging); !st) {
    return Fail("publish video folder: " + st.error().message());
  }
  // The paths are set only after the folder has been published, so a failure above saves no row
  // that points to a folder that was never made.
  item.FolderPath = target.string();
  item.MediaPath = (target / library::kMediaFileName).string();
  if (!item.CoverPath.empty()) item.CoverPath = (target / library::kCoverFileName).string();
  for (auto& t : item.Subtitles) t.Path = (target / t.FileName).string();
  auto saved = store_.UpsertVideo(item);
  if (!saved) return Fail("save library item: " + saved.error().message());

  // The earlier folder goes only once the row points at the new one: a crash
  // before this leaves both folders, never a row without its folder.
  if (!oldFolder.empty()) {
    // Normalising works on the text alone, without touching the disk: "lib/x/../a" and "lib/a"
    // compare as equal.
    const stdfs::path oldClean = stdfs::path(oldFolder).lexically_normal();
    const stdfs::path targetClean = target.lexically_normal();
    // Never remove the library itself or a folder that holds the new one.
    const bool holdsTarget = targetClean.string().starts_with(oldClean.string() + "/");
    if (oldClean != targetClean && !holdsTarget && oldClean != libraryDir.lexically_normal()) {
      (void)fs::RemoveAll(oldClean);
    }
  }
  return saved;
}

}  // namespace lumaread::tasks
