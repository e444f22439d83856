#include "tasks/manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "core/crypto.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/process.h"
#include "library/store.h"
#include "tasks/media_files.h"
#include "tasks/ytdlp.h"
#include "toolchain/manager.h"

namespace lumaread::tasks {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Runs a function when the scope ends, however it ends.
class OnExit {
 public:
  explicit OnExit(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~OnExit() {
    if (fn_) fn_();
  }
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  std::function<void()> fn_;
};

Json TaskDeletedPayload(const std::string& id) { return Json{{"taskId", id}}; }

bool IsMissing(const toolchain::Manager::Resolved& r) {
  return r.source == toolchain::kSourceMissing || r.path.empty();
}

// Type-checked readers for the request JSON: a missing key is fine, a value of
// another type is an error.
Status ReadString(const Json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return Ok();
  if (!it->is_string()) return Failf("json: cannot read {} as a string", key);
  out = it->get<std::string>();
  return Ok();
}

Status ReadBool(const Json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return Ok();
  if (!it->is_boolean()) return Failf("json: cannot read {} as a boolean", key);
  out = it->get<bool>();
  return Ok();
}

// Keeps the end of long tool output, where the reason of a failure is.
std::string TailText(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  return "..." + std::string(text.substr(text.size() - max));
}

int64_t FileMTimeNanos(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

}  // namespace

// ---------------------------------------------------------------- JSON forms

Json ToJson(const EnqueueRequest& r) {
  Json j = Json::object();
  j["url"] = r.URL;
  json::SetIfNotEmpty(j, "videoId", r.VideoID);
  json::SetIfNotEmpty(j, "title", r.Title);
  json::SetIfNotEmpty(j, "channel", r.Channel);
  json::SetIfNotEmpty(j, "thumbnailUrl", r.ThumbnailURL);
  json::SetIfNotEmpty(j, "quality", r.Quality);
  json::SetIfTrue(j, "force", r.Force);
  json::SetIfTrue(j, "skipBuiltInSubs", r.SkipBuiltInSubs);
  json::SetIfTrue(j, "autoTranscribe", r.AutoTranscribe);
  json::SetIfNotEmpty(j, "whisperModelId", r.WhisperModelID);
  json::SetIfTrue(j, "smartSegment", r.SmartSegment);
  json::SetIfTrue(j, "autoTranslate", r.AutoTranslate);
  json::SetIfNotEmpty(j, "translateTargetLang", r.TranslateTargetLang);
  return j;
}

Result<EnqueueRequest> EnqueueRequestFromJson(const Json& j) {
  if (!j.is_object()) return Fail("json: request must be an object");
  EnqueueRequest r;
  LR_TRY(ReadString(j, "url", r.URL));
  LR_TRY(ReadString(j, "videoId", r.VideoID));
  LR_TRY(ReadString(j, "title", r.Title));
  LR_TRY(ReadString(j, "channel", r.Channel));
  LR_TRY(ReadString(j, "thumbnailUrl", r.ThumbnailURL));
  LR_TRY(ReadString(j, "quality", r.Quality));
  LR_TRY(ReadBool(j, "force", r.Force));
  LR_TRY(ReadBool(j, "skipBuiltInSubs", r.SkipBuiltInSubs));
  LR_TRY(ReadBool(j, "autoTranscribe", r.AutoTranscribe));
  LR_TRY(ReadString(j, "whisperModelId", r.WhisperModelID));
  LR_TRY(ReadBool(j, "smartSegment", r.SmartSegment));
  LR_TRY(ReadBool(j, "autoTranslate", r.AutoTranslate));
  LR_TRY(ReadString(j, "translateTargetLang", r.TranslateTargetLang));
  return r;
}

Json ToJson(const EnqueueResult& r) {
  Json j = Json::object();
  j["task"] = library::ToJson(r.Task);
  j["alreadyReady"] = r.AlreadyReady;
  j["reusedExisting"] = r.ReusedExisting;
  if (r.Video) j["video"] = library::ToJson(*r.Video);
  return j;
}

// ------------------------------------------------------------------- manager

Manager::Manager(library::Store& store, toolchain::Manager& toolchain, ManagerOptions options)
    : store_(store),
      toolchain_(toolchain),
      options_(std::move(options)),
      root_(Context::WithCancel(Context::Background())) {}

Manager::~Manager() {
  root_->Cancel();
  WaitIdle();
}

EventHub::Subscription Manager::Subscribe() { return hub_.Subscribe(); }

void Manager::Broadcast(std::string type, Json payload) {
  hub_.Broadcast(std::move(type), std::move(payload));
}

void Manager::SetPostDownloadHook(PostDownloadHook hook) {
  std::lock_guard lock(mu_);
  postDownloadHook_ = std::move(hook);
}

Result<std::vector<DownloadTask>> Manager::ListTasks(int limit) { return store_.ListTasks(limit); }

std::vector<std::string> Manager::childEnv() const { return toolchain_.ChildEnv(); }

void Manager::startThread(std::function<void()> fn) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(threadsMu_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  workers_.push_back(Worker{std::jthread([fn = std::move(fn), done] {
                              fn();
                              done->store(true);
                            }),
                            done});
}

void Manager::WaitIdle() {
  for (;;) {
    std::list<Worker> batch;
    {
      std::lock_guard lock(threadsMu_);
      batch.swap(workers_);
    }
    if (batch.empty()) return;
    for (auto& w : batch) {
      if (w.thread.joinable()) w.thread.join();
    }
  }
}

Context::Ptr Manager::registerLocked(const DownloadTask& task) {
  auto ctx = Context::WithCancel(root_);
  active_[task.ID] = ctx;
  videoToTID_[task.VideoID] = task.ID;
  return ctx;
}

void Manager::finishJob(const DownloadTask& task) {
  std::lock_guard lock(mu_);
  active_.erase(task.ID);
  if (auto it = videoToTID_.find(task.VideoID); it != videoToTID_.end() && it->second == task.ID) {
    videoToTID_.erase(it);
  }
}

bool Manager::acquireSlot(const Context::Ptr& ctx) {
  while (!sem_.try_acquire_for(20ms)) {
    if (ctx->Done()) return false;
  }
  if (ctx->Done()) {
    sem_.release();
    return false;
  }
  return true;
}

void Manager::releaseSlot() { sem_.release(); }

std::optional<DownloadTask> Manager::liveTaskFor(const std::string& videoID) {
  // Called with mu_ held; releases it around the store call and takes it back.
  auto it = videoToTID_.find(videoID);
  if (it == videoToTID_.end()) return std::nullopt;
  std::string tid = it->second;
  mu_.unlock();
  auto loaded = store_.GetTask(tid);
  mu_.lock();
  if (loaded && loaded->has_value()) return **loaded;
  if (auto again = videoToTID_.find(videoID); again != videoToTID_.end() && again->second == tid) {
    videoToTID_.erase(again);
  }
  return std::nullopt;
}

void Manager::saveAndEmit(DownloadTask& task) {
  task.UpdatedAt = NowMillis();
  if (auto stored = store_.UpsertTask(task)) task = *stored;
  Broadcast(kEventTaskUpdated, library::ToJson(task));
}

void Manager::failTask(DownloadTask& task, std::string message) {
  task.Status = std::string(library::kStatusFailed);
  task.Stage = std::string(library::kStageFailed);
  task.Speed.clear();
  task.ETA.clear();
  task.ErrorMessage = std::move(message);
  saveAndEmit(task);
}

void Manager::cancelTask(DownloadTask& task) {
  task.Status = std::string(library::kStatusCanceled);
  task.Stage = std::string(library::kStageCanceled);
  task.Speed.clear();
  task.ETA.clear();
  task.ErrorMessage.clear();
  saveAndEmit(task);
}

stdfs::path Manager::stagingDir(const DownloadTask& task) {
  std::string name = task.ID.size() < 8 ? task.VideoID : task.ID.substr(0, 8) + "-" + task.VideoID;
  return store_.PartialDir() / name;
}

Result<EnqueueResult> Manager::Enqueue(const EnqueueRequest& request) {
  auto url = ValidateDownloadURL(request.URL);
  if (!url) return Fail(url.error());
  std::string videoID = SanitizeVideoID(request.VideoID);
  if (videoID.empty()) videoID = ExtractVideoID(*url);
  const std::string quality = NormalizeQuality(request.Quality);

  if (!request.Force) {
    auto found = store_.GetVideo(videoID);
    if (found && found->has_value() && !(*found)->MediaPath.empty() &&
        fs::Exists((*found)->MediaPath)) {
      const VideoItem& item = **found;
      EnqueueResult result;
      result.AlreadyReady = true;
      result.Video = item;
      DownloadTask& t = result.Task;
      t.ID = "existing-" + videoID;
      t.VideoID = videoID;
      t.URL = *url;
      t.Title = item.Title;
      t.Channel = item.Channel;
      t.ThumbnailURL = item.ThumbnailURL;
      t.Quality = quality;
      t.Status = std::string(library::kStatusCompleted);
      t.Stage = std::string(library::kStageReady);
      t.Progress = 100;
      t.CreatedAt = item.CreatedAt;
      t.UpdatedAt = NowMillis();
      return result;
    }
  }

  std::unique_lock lock(mu_);
  if (auto live = liveTaskFor(videoID)) {
    EnqueueResult result;
    result.Task = *live;
    result.ReusedExisting = true;
    return result;
  }
  std::vector<std::string> removed;
  if (auto r = store_.DeleteInactiveTasksByVideoID(videoID)) removed = *r;

  DownloadTask task;
  task.ID = crypto::NewUuidString();
  task.VideoID = videoID;
  task.URL = *url;
  task.Title = TrimSpace(request.Title);
  if (task.Title.empty()) task.Title = videoID;
  task.Channel = TrimSpace(request.Channel);
  task.ThumbnailURL = TrimSpace(request.ThumbnailURL);
  if (task.ThumbnailURL.empty() && isYouTubeVideoURL(*url) && videoID.size() == 11) {
    task.ThumbnailURL = options_.thumbnail_host + "/vi/" + videoID + "/mqdefault.jpg";
  }
  task.Quality = quality;
  auto started = startQueuedLocked(lock, std::move(task), removed, "persist queued task",
                                   [this, request](Context::Ptr ctx, DownloadTask t) { runTask(ctx, t, request); });
  if (!started) return Fail(started.error());
  EnqueueResult result;
  result.Task = *started;
  return result;
}

Result<DownloadTask> Manager::startQueuedLocked(std::unique_lock<std::mutex>& lock, DownloadTask task,
                                                const std::vector<std::string>& removed,
                                                std::string_view persistError,
                                                std::function<void(Context::Ptr, DownloadTask)> job) {
  task.Status = std::string(library::kStatusQueued);
  task.Stage = std::string(library::kStageQueued);
  task.Progress = 0;
  task.CreatedAt = task.UpdatedAt = NowMillis();
  auto stored = store_.UpsertTask(task);
  if (!stored) return Wrap(persistError, stored.error());
  task = *stored;
  Context::Ptr ctx = registerLocked(task);
  lock.unlock();

  for (const auto& id : removed) Broadcast(kEventTaskDeleted, TaskDeletedPayload(id));
  Broadcast(kEventTaskUpdated, library::ToJson(task));

  startThread([ctx, task, job = std::move(job)] { job(ctx, task); });
  return task;
}

Status Manager::Cancel(std::string_view taskID) {
  Context::Ptr ctx;
  {
    std::lock_guard lock(mu_);
    auto it = active_.find(std::string(taskID));
    if (it == active_.end()) return Fail("task is not active");
    ctx = it->second;
  }
  ctx->Cancel();
  return Ok();
}

Status Manager::DeleteTask(std::string_view taskID) {
  std::string id = TrimSpace(taskID);
  if (id.empty()) return Fail("taskId is required");
  {
    std::lock_guard lock(mu_);
    if (active_.contains(id)) return Fail("cannot delete an active download task; cancel it first");
  }
  LR_TRY(store_.DeleteTask(id));
  Broadcast(kEventTaskDeleted, TaskDeletedPayload(id));
  return Ok();
}

Status Manager::ClearInactiveTasks() {
  auto removed = store_.ClearInactiveTasks();
  if (!removed) return Fail(removed.error());
  for (const auto& id : *removed) Broadcast(kEventTaskDeleted, TaskDeletedPayload(id));
  return Ok();
}

// ------------------------------------------------------------------ tools

Result<Manager::Tools> Manager::ensureToolchainForDownload(const Context::Ptr& ctx,
                                                           DownloadTask& task) {
  auto ytdlp = toolchain_.ResolvePath("yt-dlp");
  auto ffmpeg = toolchain_.ResolvePath("ffmpeg");
  auto ffprobe = toolchain_.ResolvePath("ffprobe");
  const bool ytdlpMissing = IsMissing(ytdlp);
  const bool ffmpegMissing = IsMissing(ffmpeg);
  const bool ffprobeMissing = IsMissing(ffprobe);
  Tools tools{ytdlp.path, ffmpeg.path};
  if (!ytdlpMissing && !ffmpegMissing && !ffprobeMissing) return tools;

  bool installed = false;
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

  double lastStored = 0;
  auto mapped = [&](double base, double span) {
    return [this, &task, &lastStored, base, span](const toolchain::InstallProgress& p) {
      Broadcast(kEventToolchainProgress, Json(p));
      double v = std::clamp(base + p.Percent / 100.0 * span, 2.0, 98.0);
      if (v >= lastStored + 3 || v >= 95) {
        lastStored = v;
        task.Progress = v;
        saveAndEmit(task);
      }
    };
  };

  if (ytdlpMissing) {
    auto r = toolchain_.EnsureYtDlp(ctx, mapped(2, ffmpegMissing ? 46 : 96));
    if (!r) return Wrap("install yt-dlp", r.error());
    tools.downloader = *r;
    installed = true;
  }
  if (ffmpegMissing || ffprobeMissing) {
    toolchain::ProgressFn progress;
    if (ffmpegMissing) progress = ytdlpMissing ? mapped(48, 50) : mapped(2, 96);
    auto r = toolchain_.EnsureFFmpeg(ctx, progress);
    if (!r) return Wrap("install ffmpeg", r.error());
    tools.converter = *r;
    installed = true;
  }
  return tools;
}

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
    Broadcast(kEventToolchainUpdated, Json(toolchain_.Status(root_)));
    return r;
  }
  if (IsMissing(toolchain_.ResolvePath("ffprobe"))) return toolchain_.EnsureFFmpeg(ctx, nullptr);
  return ffmpeg.path;
}

// ------------------------------------------------------------------ media

Manager::MediaProbe Manager::probeMedia(const Context::Ptr& ctx, const stdfs::path& path) {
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
    double secs = d.empty() ? 0 : std::strtod(d.c_str(), &end);
    if (secs > 0 && std::isfinite(secs)) out.duration_sec = std::llround(secs);
  }
  if (auto s = doc->find("streams"); s != doc->end() && s->is_array()) {
    for (const auto& stream : *s) {
      std::string type = json::GetString(stream, "codec_type");
      std::string codec = ToLower(json::GetString(stream, "codec_name"));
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
  auto r = finalizeWebViewMP4Copied(ctx, converter, source, destination, video_codec, audio_codec);
  if (!r) return Fail(r.error());
  return Ok();
}

Result<bool> Manager::finalizeWebViewMP4Copied(const Context::Ptr& ctx, const std::string& converter,
                                               const stdfs::path& source,
                                               const stdfs::path& destination,
                                               const std::string& video_codec,
                                               const std::string& audio_codec) {
  const stdfs::path work = destination.string() + ".tmp.mp4";
  OnExit cleanup([&] { std::error_code ec; stdfs::remove(work, ec); });

  const bool copyable = (video_codec == "h264" || video_codec == "hevc") &&
                        (audio_codec == "aac" || audio_codec == "mp3" || audio_codec.empty());
  if (copyable) {
    proc::Options o;
    o.argv = {converter, "-y", "-i", source.string(), "-c", "copy", "-movflags", "+faststart",
              work.string()};
    o.env = childEnv();
    o.capture = false;
    auto run = proc::Run(ctx, o);
    if (run && run->Success()) {
      LR_TRY(replaceFile(work, destination));
      return true;
    }
    if (ctx->Done()) return Fail(ctx->Err());
  }

  proc::Options o;
  o.argv = {converter, "-y", "-i", source.string(), "-c:v", "libx264", "-preset", "veryfast",
            "-crf", "22", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "-movflags",
            "+faststart", work.string()};
  o.env = childEnv();
  o.combine_output = true;
  o.capture_limit = 1 << 20;
  auto run = proc::Run(ctx, o);
  if (!run) return Fail(run.error());
  if (!run->Success()) {
    return Fail(Error(fmt::format("{}: {}", proc::ExitError(*run).message(),
                                  TailText(TrimSpace(run->out), 2000))));
  }
  LR_TRY(replaceFile(work, destination));
  return false;
}

// -------------------------------------------------------------- subtitles

std::vector<Manager::SubtitleFile> Manager::downloadVideoSubtitles(
    const Context::Ptr& ctx, const std::string& downloader, const std::string& converter,
    const stdfs::path& staging, const std::string& url, const std::string& targetLang) {
  const stdfs::path subs = staging / "subs";
  if (!fs::MakeDirs(subs)) return {};
  auto limited = Context::WithTimeout(ctx, options_.subtitle_timeout);
  const std::string langs = buildYtDlpSubLangs(targetLang);

  std::map<std::string, SubtitleFile> taken;
  for (const char* flag : {"--write-subs", "--write-auto-subs"}) {
    const bool automatic = std::string_view(flag) == "--write-auto-subs";
    const stdfs::path dir = subs / (flag + 2);
    if (!fs::MakeDirs(dir)) continue;
    proc::Options o;
    o.argv = BuildYtDlpSubtitleArgs(downloader, stdfs::path(converter).parent_path(), flag, langs,
                                    dir, url);
    o.env = childEnv();
    o.capture = false;
    (void)proc::Run(limited, o);  // the exit status does not matter; the files do
    for (auto& track : collectDownloadedSubtitles(dir)) {
      if (!taken.contains(track.lang)) {
        taken[track.lang] = SubtitleFile{track.lang, track.path, automatic};
      }
    }
    if (taken.contains("en") || limited->Done()) break;
  }
  std::vector<SubtitleFile> out;
  for (const auto& lang : SubtitleLanguageOrder()) {
    if (auto it = taken.find(lang); it != taken.end()) out.push_back(it->second);
  }
  return out;
}

bool Manager::prepareCoverImage(const Context::Ptr& ctx, const std::string& converter,
                                const stdfs::path& image_dir, const stdfs::path& video,
                                const stdfs::path& cover) {
  std::error_code ec;
  std::vector<stdfs::path> files;
  for (stdfs::directory_iterator it(image_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (stdfs::is_regular_file(it->symlink_status(sec)) && !sec) files.push_back(it->path());
  }
  if (ec) return false;
  std::sort(files.begin(), files.end());
  stdfs::path jpeg, other;
  for (const auto& f : files) {
    std::string name = ToLower(f.filename().string());
    if (jpeg.empty() && (name.ends_with(".jpg") || name.ends_with(".jpeg"))) jpeg = f;
    if (other.empty() && (name.ends_with(".webp") || name.ends_with(".png"))) other = f;
  }
  auto runConverter = [&](std::vector<std::string> args) {
    proc::Options o;
    o.argv = std::move(args);
    o.env = childEnv();
    o.timeout = options_.frame_timeout;
    o.capture = false;
    auto run = proc::Run(ctx, o);
    return run && run->Success() && fs::FileSize(cover) > 0;
  };

  if (!jpeg.empty()) {
    if (replaceFile(jpeg, cover) && fs::FileSize(cover) > 0) return true;
  }
  if (!other.empty() && !converter.empty()) {
    if (runConverter({converter, "-y", "-i", other.string(), "-frames:v", "1", "-q:v", "3",
                      cover.string()}))
      return true;
  }
  if (!video.empty() && !converter.empty()) {
    for (const char* pos : {"3", "0"}) {
      if (ctx->Done()) break;
      if (runConverter({converter, "-y", "-ss", pos, "-i", video.string(), "-frames:v", "1",
                        "-q:v", "3", cover.string()}))
        return true;
    }
  }
  return false;
}

void Manager::BackfillMissingLocalCovers(const Context::Ptr& ctx) {
  auto videos = store_.ListVideos();
  if (!videos) return;
  auto ffmpeg = toolchain_.ResolvePath("ffmpeg");
  if (IsMissing(ffmpeg)) return;

  for (VideoItem item : *videos) {
    if (ctx->Done()) return;
    std::string coverPath = TrimSpace(item.CoverPath);
    if (!coverPath.empty() && fs::FileSize(coverPath) > 0) continue;
    if (TrimSpace(item.MediaPath).empty() || !fs::IsRegularFile(item.MediaPath)) continue;

    std::string folder = TrimSpace(item.FolderPath);
    stdfs::path dir = folder.empty() ? stdfs::path(item.MediaPath).parent_path() : stdfs::path(folder);
    stdfs::path cover = dir / library::kCoverFileName;

    MediaProbe probe = probeMedia(ctx, item.MediaPath);
    int64_t first = 0;
    if (probe.duration_sec > 5) first = std::clamp<int64_t>(probe.duration_sec / 10, 1, 5);

    bool made = false;
    for (const std::string& pos : {std::to_string(first), std::string("0")}) {
      proc::Options o;
      o.argv = {ffmpeg.path, "-hide_banner", "-loglevel", "error", "-y", "-ss", pos, "-i",
                item.MediaPath, "-frames:v", "1", "-vf", "scale='min(960,iw)':-2", "-q:v", "3",
                cover.string()};
      o.env = childEnv();
      o.timeout = options_.frame_timeout;
      o.capture = false;
      auto run = proc::Run(ctx, o);
      if (run && run->Success() && fs::FileSize(cover) > 0) {
        made = true;
        break;
      }
    }
    bool changed = false;
    if (made) {
      item.CoverPath = cover.string();
      changed = true;
    }
    if (item.DurationSec < 1 && probe.duration_sec > 0) {
      item.DurationSec = probe.duration_sec;
      changed = true;
    }
    if (!changed) continue;
    if (auto saved = store_.UpsertVideo(item)) Broadcast(kEventVideoReady, library::ToJson(*saved));
  }
}

// ------------------------------------------------------------------ jobs

void Manager::runTask(Context::Ptr ctx, DownloadTask task, EnqueueRequest request) {
  OnExit frame([&] { finishJob(task); });
  if (!acquireSlot(ctx)) {
    cancelTask(task);
    return;
  }
  OnExit slot([&] { releaseSlot(); });

  auto tools = ensureToolchainForDownload(ctx, task);
  if (ctx->Done()) return cancelTask(task);
  if (!tools) return failTask(task, tools.error().message());

  if (auto st = fs::MakeDirs(store_.PartialDir()); !st) {
    return failTask(task, "create partial dir: " + st.error().message());
  }
  const stdfs::path staging = stagingDir(task);
  if (auto st = fs::MakeDirs(staging); !st) {
    return failTask(task, "create staging dir: " + st.error().message());
  }
  OnExit removeStaging([&] { (void)fs::RemoveAll(staging); });

  task.Status = std::string(library::kStatusDownloading);
  task.Stage = std::string(library::kStageDownloading);
  task.Progress = 0;
  saveAndEmit(task);

  {
    proc::Options o;
    o.argv = BuildYtDlpArgs(tools->downloader, stdfs::path(tools->converter).parent_path(),
                            task.Quality, staging, task.URL);
    o.env = childEnv();
    o.capture = false;
    ProgressThrottle throttle(options_.progress_interval);
    o.on_stdout_line = [&](std::string_view line) {
      auto p = ParseYtDlpProgressLine(line);
      if (!p) return;
      task.Progress = p->percent;
      task.Speed = p->speed;
      task.ETA = p->eta;
      if (throttle.ShouldEmit(p->percent)) saveAndEmit(task);
    };
    ErrorLines errors;
    o.on_stderr_line = [&](std::string_view line) { errors.Add(line); };
    auto run = proc::Run(ctx, o);
    if (ctx->Done()) return cancelTask(task);
    if (!run) return failTask(task, "start yt-dlp: " + run.error().message());
    if (!run->Success()) {
      std::string why = errors.Last();
      if (why.empty()) why = proc::ExitError(*run).message();
      return failTask(task, "yt-dlp failed: " + why);
    }
  }

  YtDlpInfo info = readYtDlpInfoJSON(staging);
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

  const stdfs::path ready = staging / "ready";
  if (auto st = fs::MakeDirs(ready); !st) {
    return failTask(task, "create ready dir: " + st.error().message());
  }
  const stdfs::path readyMedia = ready / library::kMediaFileName;
  const MediaProbe source = probeMedia(ctx, *media);
  auto copied = finalizeWebViewMP4Copied(ctx, tools->converter, *media, readyMedia,
                                         source.video_codec, source.audio_codec);
  if (!copied) {
    if (ctx->Done()) return cancelTask(task);
    return failTask(task, "ffmpeg post-process failed: " + copied.error().message());
  }

  const bool hasCover =
      prepareCoverImage(ctx, tools->converter, staging, readyMedia, ready / library::kCoverFileName);

  std::vector<SubtitleFile> kept;
  bool hasEnglish = false;
  if (!request.SkipBuiltInSubs) {
    for (auto& track : downloadVideoSubtitles(ctx, tools->downloader, tools->converter, staging,
                                              task.URL, request.TranslateTargetLang)) {
      stdfs::path dest = ready / fmt::format("video.{}.srt", track.lang);
      if (!replaceFile(track.path, dest)) continue;
      if (track.lang == "en") hasEnglish = true;
      kept.push_back(track);
    }
  }

  // A stream copy keeps codecs and duration, so the first probe still holds;
  // only a re-encoded file is probed again.
  MediaProbe final = *copied && source.duration_sec >= 1 ? source : probeMedia(ctx, readyMedia);
  const int64_t size = fs::FileSize(readyMedia);
  if (size < 0) {
    return failTask(task, "stat final video: " +
                              fs::ErrnoError("stat", readyMedia, ENOENT).message());
  }
  const int64_t duration = final.duration_sec >= 1 ? final.duration_sec : info.duration;

  std::string oldFolder;
  if (auto old = store_.GetVideo(task.VideoID); old && old->has_value()) {
    oldFolder = TrimSpace((*old)->FolderPath);
  }
  const stdfs::path libraryDir = store_.LibraryDir();
  const stdfs::path target = libraryDir / library::BuildVideoFolderName(task.Title, task.VideoID);
  if (auto st = publishVideoDir(ready, target, staging); !st) {
    return failTask(task, "publish video folder: " + st.error().message());
  }
  if (!oldFolder.empty()) {
    const stdfs::path oldClean = stdfs::path(oldFolder).lexically_normal();
    const stdfs::path targetClean = target.lexically_normal();
    // Never remove the library itself or a folder that holds the new one.
    const bool holdsTarget = targetClean.string().starts_with(oldClean.string() + "/");
    if (oldClean != targetClean && !holdsTarget && oldClean != libraryDir.lexically_normal()) {
      (void)fs::RemoveAll(oldClean);
    }
  }

  VideoItem item;
  item.VideoID = task.VideoID;
  item.SourceURL = task.URL;
  item.Title = task.Title;
  item.Channel = task.Channel;
  item.ThumbnailURL = task.ThumbnailURL;
  item.DurationSec = duration;
  item.FolderPath = target.string();
  item.MediaPath = (target / library::kMediaFileName).string();
  if (hasCover) item.CoverPath = (target / library::kCoverFileName).string();
  item.MediaSize = size;
  item.VideoCodec = final.video_codec;
  item.AudioCodec = final.audio_codec;
  for (const auto& track : kept) {
    library::SubtitleTrack st;
    st.Language = track.lang;
    st.FileName = fmt::format("video.{}.srt", track.lang);
    st.Path = (target / st.FileName).string();
    st.Format = "srt";
    st.AutoGenerated = track.autoGenerated;
    item.Subtitles.push_back(std::move(st));
  }
  auto saved = store_.UpsertVideo(item);
  if (!saved) return failTask(task, "save library item: " + saved.error().message());

  task.Status = std::string(library::kStatusCompleted);
  task.Stage = std::string(library::kStageReady);
  task.Progress = 100;
  task.ErrorMessage.clear();
  saveAndEmit(task);
  Broadcast(kEventVideoReady, library::ToJson(*saved));

  PostDownloadHook hook;
  {
    std::lock_guard lock(mu_);
    hook = postDownloadHook_;
  }
  if (hook && (request.AutoTranscribe || request.AutoTranslate)) {
    auto hookCtx = Context::WithCancel(root_);
    startThread([hook, hookCtx, id = task.VideoID, request, hasEnglish] {
      hook(hookCtx, id, request, hasEnglish);
    });
  }
}

Result<DownloadTask> Manager::ImportLocalFile(std::string_view rawPath) {
  std::string trimmed = TrimSpace(rawPath);
  if (trimmed.empty()) return Fail("file path is required");
  std::error_code ec;
  stdfs::path abs = stdfs::absolute(trimmed, ec);
  if (ec) return Wrap("resolve file path", Error(ec.message()));
  abs = abs.lexically_normal();

  struct stat st {};
  if (::stat(abs.c_str(), &st) != 0) {
    return Wrap("read local video", fs::ErrnoError("stat", abs, errno));
  }
  if (S_ISDIR(st.st_mode)) return Fail("cannot import a directory");
  if (!IsSupportedLocalVideoFile(abs.string())) {
    return Failf("unsupported video format {:?}", LocalFileExtension(abs.string()));
  }

  const std::string videoID = LocalVideoID(abs.string(), st.st_size, FileMTimeNanos(st));
  std::string name = abs.filename().string();
  std::string title = TrimSpace(name.substr(0, name.size() - LocalFileExtension(name).size()));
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

void Manager::runLocalImport(Context::Ptr ctx, stdfs::path source, DownloadTask task) {
  OnExit frame([&] { finishJob(task); });
  if (!acquireSlot(ctx)) {
    cancelTask(task);
    return;
  }
  OnExit slot([&] { releaseSlot(); });

  if (auto st = fs::MakeDirs(store_.PartialDir()); !st) {
    return failTask(task, "create partial dir: " + st.error().message());
  }
  const stdfs::path staging = stagingDir(task);
  const stdfs::path ready = staging / "ready";
  if (auto st = fs::MakeDirs(ready); !st) {
    return failTask(task, "create staging dir: " + st.error().message());
  }
  OnExit removeStaging([&] { (void)fs::RemoveAll(staging); });

  task.Status = std::string(library::kStatusProcessing);
  task.Stage = std::string(library::kStageProcessing);
  task.Progress = 25;
  saveAndEmit(task);

  const stdfs::path dest = ready / library::kMediaFileName;
  const std::string ext = ToLower(LocalFileExtension(source.string()));
  std::string converter;
  if (ext == ".mp4" || ext == ".m4v") {
    if (auto f = toolchain_.ResolvePath("ffmpeg"); !IsMissing(f)) {
      converter = f.path;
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
  const bool hasCover = !converter.empty() && prepareCoverImage(ctx, converter, staging, dest, cover);

  bool hasSubtitle = false;
  const stdfs::path sidecar = findSidecarSubtitle(source);
  if (!sidecar.empty()) {
    const stdfs::path target = ready / "video.en.srt";
    if (ToLower(sidecar.extension().string()) == ".srt") {
      hasSubtitle = copyFile(sidecar, target).has_value();
    } else if (!converter.empty()) {
      proc::Options o;
      o.argv = {converter, "-y", "-i", sidecar.string(), target.string()};
      o.env = childEnv();
      o.timeout = options_.sidecar_timeout;
      o.capture = false;
      auto run = proc::Run(ctx, o);
      hasSubtitle = run && run->Success() && fs::FileSize(target) > 0;
    }
  }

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
  if (hasCover) item.CoverPath = (target / library::kCoverFileName).string();
  item.FolderPath = target.string();
  item.MediaPath = (target / library::kMediaFileName).string();
  item.MediaSize = size;
  item.VideoCodec = final.video_codec;
  item.AudioCodec = final.audio_codec;
  if (hasSubtitle) {
    item.Subtitles.push_back(library::SubtitleTrack{
        "en", "video.en.srt", (target / "video.en.srt").string(), "srt", false});
  }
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
