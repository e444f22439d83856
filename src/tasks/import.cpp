// Import of a video file from disk into the library.
#include "tasks/manager.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/crypto.h"
#include "core/fs.h"
#include "core/process.h"
#include "core/text.h"
#include "library/store.h"
#include "tasks/internal.h"
#include "tasks/media_files.h"
#include "toolchain/manager.h"

namespace lumaread::tasks {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using internal::IsMissing;
using internal::OnExit;

namespace {

// Scales the seconds and adds the nanosecond remainder, so 1700000000 s and 5 ns become
// 1700000000000000005. The result is part of what LocalVideoID hashes, so another unit or rounding
// would give files already in the library new ids.
int64_t FileMTimeNanos(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

}  // namespace

// The English sidecar as "video.en.srt", then one per second language as
// "video.<tag>.srt", all decoded to UTF-8 SRT in the ready folder.
std::vector<library::SubtitleTrack> Manager::importSidecarSubtitles(const stdfs::path& source,
                                                                   const stdfs::path& ready) {
  std::vector<library::SubtitleTrack> tracks;
  auto take = [&](const std::string& lang, const stdfs::path& sidecar) {
    const std::string name = fmt::format("video.{}.srt", lang);
    // A track is recorded only when its file was written to the ready folder. Its path stays empty
    // here because that folder is moved later; runLocalImport fills it in once the final folder is
    // known.
    if (ImportSubtitleFile(sidecar, ready / name)) tracks.push_back({lang, name, "", "srt", false});
  };
  if (const stdfs::path english = findSidecarSubtitle(source); !english.empty()) take("en", english);
  for (const Sidecar& s : findSecondLanguageSidecars(source)) take(s.lang, s.path);
  return tracks;
}

// Checks the file and derives its id on the caller's thread, without mu_, then queues the copying
// and converting through startQueuedLocked. A success therefore means only that the import was
// queued; later failures show up in the task's row and events.
Result<DownloadTask> Manager::ImportLocalFile(std::string_view rawPath) {
  std::string trimmed = TrimAscii(rawPath);
  if (trimmed.empty()) return Fail("file path is required");
  std::error_code ec;
  stdfs::path abs = stdfs::absolute(trimmed, ec);
  if (ec) return Wrap("resolve file path", Error(ec.message()));
  // Folds "." and ".." so that "/v/a/../b.mp4" and "/v/b.mp4" hash to the same video id. Symbolic
  // links are not resolved, so a link and its target count as two files.
  abs = abs.lexically_normal();

  struct stat st {};
  if (::stat(abs.c_str(), &st) != 0) {
    return Wrap("read local video", fs::ErrnoError("stat", abs, errno));
  }
  if (S_ISDIR(st.st_mode)) return Fail("cannot import a directory");
  if (!IsSupportedLocalVideoFile(abs.string())) {
    return Failf("unsupported video format {:?}", LocalFileExtension(abs.string()));
  }

  // The same path, size and modification time give the same id, which lets a repeated import find
  // the live task or replace its old rows. A file edited in place gets a new id.
  const std::string videoID = LocalVideoID(abs.string(), st.st_size, FileMTimeNanos(st));
  std::string name = abs.filename().string();
  // The extension includes its dot: "Talk 1.mp4" has 10 characters, less 4 leaves "Talk 1". A name
  // that is blank without its extension falls back to the video id.
  std::string title = TrimAscii(name.substr(0, name.size() - LocalFileExtension(name).size()));
  if (title.empty()) title = videoID;

  std::unique_lock lock(mu_);
  if (auto live = liveTaskFor(videoID)) return *live;
  std::vector<std::string> removed;
  if (auto r = store_.DeleteInactiveTasksByVideoID(videoID)) removed = *r;

  DownloadTask task;
  task.ID = crypto::NewUuidString();
  task.VideoID = videoID;
  task.URL = "file://" + abs.string();
  task.Title = title;
  task.Quality = "local";
  return startQueuedLocked(lock, std::move(task), removed, "persist import task",
                           [this, abs](Context::Ptr ctx, DownloadTask t) { runLocalImport(ctx, abs, t); });
}

// Runs on the job's own thread. The scope guards unwind in reverse order: the staging folder is
// removed, the slot is released, and finishJob comes last, so the task counts as live until its
// final state has been saved.
void Manager::runLocalImport(Context::Ptr ctx, stdfs::path source, DownloadTask task) {
  OnExit frame([&] { finishJob(task); });
  if (!acquireSlot(ctx)) {
    cancelTask(task);
    return;
  }
  OnExit slot([&] { releaseSlot(); });

  auto made = makeStagingDir(task, "ready");
  if (!made) return failTask(task, made.error().message());
  const stdfs::path staging = *made;
  const stdfs::path ready = staging / "ready";
  OnExit removeStaging([&] { (void)fs::RemoveAll(staging); });

  task.Status = std::string(library::kStatusProcessing);
  task.Stage = std::string(library::kStageProcessing);
  task.Progress = 25;
  saveAndEmit(task);

  const stdfs::path dest = ready / library::kMediaFileName;
  const std::string ext = LowerAscii(LocalFileExtension(source.string()));
  std::string converter;
  // These two extensions can be copied as they are, so a converter is optional for them and ffmpeg
  // is not installed when it is absent. Any other format has to be converted.
  if (ext == ".mp4" || ext == ".m4v") {
    if (auto f = toolchain_.ResolvePath("ffmpeg"); !IsMissing(f)) {
      converter = f.path;
      // ffmpeg is present but ffprobe is not, so an install is tried. If it fails, the import goes
      // on with the ffmpeg already found; only a canceled context ends the job here.
      if (IsMissing(toolchain_.ResolvePath("ffprobe"))) {
        auto r = toolchain_.EnsureFFmpeg(ctx, nullptr);
        if (r) {
          converter = *r;
        } else if (ctx->Done()) {
          return cancelTask(task);
        }
      }
    }
  } else {
    auto r = ensureFFmpegForTask(ctx, task);
    if (!r) {
      if (ctx->Done()) return cancelTask(task);
      return failTask(task, "install ffmpeg: " + r.error().message());
    }
    converter = *r;
    // The helper above gets the task by reference and can leave its own stage and progress in it,
    // so the import's values are set again.
    task.Status = std::string(library::kStatusProcessing);
    task.Stage = std::string(library::kStageProcessing);
    task.Progress = 25;
    saveAndEmit(task);
  }

  if (converter.empty()) {
    if (auto st = copyFile(source, dest); !st) {
      return failTask(task, "copy local mp4: " + st.error().message());
    }
  } else {
    MediaProbe src = probeMedia(ctx, source);
    auto st = finalizeWebViewMP4(ctx, converter, source, dest, src.video_codec, src.audio_codec,
                                 src.duration_sec);
    if (!st) {
      if (ctx->Done()) return cancelTask(task);
      return failTask(task, "ffmpeg import failed: " + st.error().message());
    }
  }

  task.Progress = 80;
  saveAndEmit(task);

  const stdfs::path cover = ready / library::kCoverFileName;
  // Without a converter there is no cover, and a failed frame grab does not fail the import; the
  // item is then saved without a cover path.
  const bool hasCover = !converter.empty() && prepareCoverImage(ctx, converter, staging, dest, cover);

  std::vector<library::SubtitleTrack> tracks = importSidecarSubtitles(source, ready);

  // Probes the result, not the source, because conversion can change the codecs. This and the size
  // must be read before publishing moves the ready folder away.
  MediaProbe final = probeMedia(ctx, dest);
  const int64_t size = fs::FileSize(dest);
  if (size < 0) {
    return failTask(task, "stat imported video: " + fs::ErrnoError("stat", dest, ENOENT).message());
  }

  const stdfs::path target =
      store_.LibraryDir() / library::BuildVideoFolderName(task.Title, task.VideoID);
  if (auto st = publishVideoDir(ready, target, staging); !st) {
    return failTask(task, "publish video folder: " + st.error().message());
  }

  VideoItem item;
  item.VideoID = task.VideoID;
  item.SourceURL = task.URL;
  item.Title = task.Title;
  item.DurationSec = final.duration_sec;
  // From here on paths are built from target, since the files are no longer under ready.
  if (hasCover) item.CoverPath = (target / library::kCoverFileName).string();
  item.FolderPath = target.string();
  item.MediaPath = (target / library::kMediaFileName).string();
  item.MediaSize = size;
  item.VideoCodec = final.video_codec;
  item.AudioCodec = final.audio_codec;
  for (auto& track : tracks) {
    track.Path = (target / track.FileName).string();
    item.Subtitles.push_back(std::move(track));
  }
  // The row is saved after the folder is in place, so the library does not list a video whose
  // files are still in staging.
  auto saved = store_.UpsertVideo(item);
  if (!saved) return failTask(task, "save imported video: " + saved.error().message());

  task.Status = std::string(library::kStatusCompleted);
  task.Stage = std::string(library::kStageReady);
  task.Progress = 100;
  task.ErrorMessage.clear();
  saveAndEmit(task);
  Broadcast(kEventVideoReady, library::ToJson(*saved));
}

}  // namespace lumaread::tasks
