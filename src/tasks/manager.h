#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/event_hub.h"
#include "core/json.h"
#include "library/records.h"
#include "tasks/downloader.h"
#include "tasks/ids.h"

namespace lumaread::library {
class Store;
}
namespace lumaread::toolchain {
class Manager;
struct InstallProgress;
}

namespace lumaread::tasks {

using library::DownloadTask;
using library::VideoItem;

// A download request from the front end or the browser extension.
struct EnqueueRequest {
  std::string URL;
  std::string VideoID;
  std::string Title;
  std::string Channel;
  std::string ThumbnailURL;
  std::string Quality;
  bool Force = false;
  bool SkipBuiltInSubs = false;
  bool AutoTranscribe = false;
  std::string WhisperModelID;
  bool SmartSegment = false;
  bool AutoTranslate = false;
  std::string TranslateTargetLang;

  bool operator==(const EnqueueRequest&) const = default;
};

struct EnqueueResult {
  DownloadTask Task;
  bool AlreadyReady = false;
  bool ReusedExisting = false;
  std::optional<VideoItem> Video;  // only with AlreadyReady
};

// JSON forms with the exact keys ("url", "videoId", ...); empty/false keys are
// omitted. The reader accepts missing keys and refuses values of the wrong type.
Json ToJson(const EnqueueRequest& r);
Result<EnqueueRequest> EnqueueRequestFromJson(const Json& j);
Json ToJson(const EnqueueResult& r);

// The name of a job's staging folder inside the library's ".partial" folder.
std::string StagingDirName(const DownloadTask& task);
// A row that start-up marked as stopped by the application closing.
bool IsInterruptedTask(const DownloadTask& task);

// Event types announced through Broadcast.
inline constexpr const char* kEventTaskUpdated = "task.updated";
inline constexpr const char* kEventTaskDeleted = "task.deleted";
inline constexpr const char* kEventVideoReady = "video.ready";
inline constexpr const char* kEventVideoUpdated = "video.updated";
inline constexpr const char* kEventVideoDeleted = "video.deleted";
inline constexpr const char* kEventToolchainUpdated = "toolchain.updated";
inline constexpr const char* kEventToolchainProgress = "toolchain.progress";
inline constexpr const char* kEventASRUpdated = "asr.updated";
inline constexpr const char* kEventASRModelDownload = "asr.model.download";
inline constexpr const char* kEventASRProgress = "asr.progress";
inline constexpr const char* kEventASRTranscribe = "asr.transcribe";
inline constexpr const char* kEventAITranslate = "ai.translate";  // ai::TranslateProgress
inline constexpr const char* kEventVocabularyUpdated = "vocabulary.updated";
inline constexpr const char* kEventVocabularySynced = "vocabulary.synced";
inline constexpr const char* kEventDictionaryUpdated = "dictionary.updated";
inline constexpr const char* kEventLibraryUpdated = "library.updated";
inline constexpr const char* kEventAppNavigate = "app.navigate";
inline constexpr const char* kEventAppOpenVideo = "app.open_video";
inline constexpr const char* kEventAppUpdate = "app.update";

// Called after a successful download that asked for automatic transcription
// or translation: (context, video id, request, an English subtitle was kept).
using PostDownloadHook =
    std::function<void(const Context::Ptr&, const std::string&, const EnqueueRequest&, bool)>;

struct ManagerOptions {
  // The video platform's thumbnail host (scheme and host, no trailing slash).
  std::string thumbnail_host = "https://i.ytimg.com";
  // Downloader progress announcements per job.
  std::chrono::milliseconds progress_interval{150};
  // Both subtitle passes together.
  std::chrono::milliseconds subtitle_timeout{25000};
  // One cover frame grab or thumbnail conversion.
  std::chrono::milliseconds frame_timeout{10000};
  std::chrono::milliseconds probe_timeout{15000};
  std::chrono::milliseconds sidecar_timeout{15000};
  // Whether a job's subtitle passes may run beside its media transfer; empty
  // means when a processor is idle. Beside a transfer that already keeps the
  // only free processor busy they would cost time instead of hiding it.
  std::function<bool()> subtitles_beside_transfer;
  // Whole downloader runs of one job (a transient network error starts the
  // next one, which continues from the partial files), and the first pause
  // between them (doubled each time).
  int download_attempts = 3;
  std::chrono::milliseconds retry_backoff{2000};
  std::chrono::milliseconds playlist_timeout{60000};
};

// The download and import queue: stores each job as a DownloadTask, runs at
// most two at a time, and owns the application's event hub.
class Manager {
 public:
  Manager(library::Store& store, toolchain::Manager& toolchain, ManagerOptions options = {});
  // Quitting: stops live jobs and waits for every thread the manager started,
  // leaving their rows as they were so the next start reports them as
  // interrupted (only Cancel records "canceled").
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  Result<EnqueueResult> Enqueue(const EnqueueRequest& request);
  // Fails with "task is not active" when no live job has this id.
  Status Cancel(std::string_view taskID);
  Status DeleteTask(std::string_view taskID);
  Status ClearInactiveTasks();
  Result<std::vector<DownloadTask>> ListTasks(int limit);

  // A queue of 32 events; a full queue misses events. Unsubscribes when the
  // subscription is reset or destroyed.
  EventHub::Subscription Subscribe();
  // Never blocks.
  void Broadcast(std::string type, Json payload);
  EventHub& Hub() { return hub_; }

  void SetPostDownloadHook(PostDownloadHook hook);

  // Queues the import of a video file from disk.
  Result<DownloadTask> ImportLocalFile(std::string_view path);

  // Removes the track with that file name (and its word timings) from the video
  // and its folder: the site's English subtitles fetched only in case a
  // transcription could not run go once it has. Nothing (no error) when the
  // video or the track is gone.
  Result<std::optional<VideoItem>> DropSubtitleTrack(const std::string& videoID, const std::string& fileName);
  // Gives library items without a cover (or duration) one from a video frame.
  void BackfillMissingLocalCovers(const Context::Ptr& ctx);

  // Starts again every download and import that was queued or running when
  // the application last closed (the rows start-up marked interrupted), each
  // under its own task id so that a download continues from its partial
  // files. Returns the tasks started.
  // With onlyID, just that task (nothing when it is not an interrupted one).
  Result<std::vector<DownloadTask>> ResumeInterrupted(std::string_view onlyID = {});
  // The videos of a playlist or channel link, as the downloader lists them.
  Result<Playlist> ListPlaylist(const Context::Ptr& ctx, std::string_view url);

  // Blocks until no job is live (tests and shutdown).
  void WaitIdle();

  // --- job internals (public so the tests can drive single steps) ---
  struct Tools {
    std::string downloader;
    std::string converter;
  };
  Result<Tools> ensureToolchainForDownload(const Context::Ptr& ctx, DownloadTask& task);
  Result<std::string> ensureFFmpegForTask(const Context::Ptr& ctx, DownloadTask& task);
  struct MediaProbe {
    std::string video_codec;
    std::string audio_codec;
    int64_t duration_sec = 0;
  };
  MediaProbe probeMedia(const Context::Ptr& ctx, const std::filesystem::path& path);
  Status finalizeWebViewMP4(const Context::Ptr& ctx, const std::string& converter,
                            const std::filesystem::path& source,
                            const std::filesystem::path& destination,
                            const std::string& video_codec, const std::string& audio_codec,
                            int64_t duration);
  // As finalizeWebViewMP4; tells whether the streams were copied unchanged.
  Result<bool> finalizeWebViewMP4Copied(const Context::Ptr& ctx, const std::string& converter,
                                        const std::filesystem::path& source,
                                        const std::filesystem::path& destination,
                                        const std::string& video_codec,
                                        const std::string& audio_codec);
  struct SubtitleFile {
    std::string lang;
    std::filesystem::path path;
    bool autoGenerated = false;
    std::filesystem::path words;  // word timings of rolling captions, or empty
  };
  std::vector<SubtitleFile> downloadVideoSubtitles(const Context::Ptr& ctx,
                                                   const std::string& downloader,
                                                   const std::string& converter,
                                                   const std::filesystem::path& staging,
                                                   const std::string& url,
                                                   const std::string& targetLang);
  bool prepareCoverImage(const Context::Ptr& ctx, const std::string& converter,
                         const std::filesystem::path& image_dir,
                         const std::filesystem::path& video, const std::filesystem::path& cover);
  void saveAndEmit(DownloadTask& task);
  // Arguments every downloader run gets from the user's settings: cookies
  // from the chosen browser and the JavaScript runtime to use.
  std::vector<std::string> downloaderAccessArgs(const std::string& downloader);
  // Publishing a finished download: moves ready (inside staging) into the
  // library as "<title> [id]" and stores item with paths inside it (CoverPath
  // non-empty means a cover was prepared; subtitle tracks carry file names).
  // A different earlier folder of the video is removed after the row is saved.
  Result<VideoItem> publishVideo(const std::filesystem::path& ready,
                                 const std::filesystem::path& staging, VideoItem item);

 private:

  void runTask(Context::Ptr ctx, DownloadTask task, EnqueueRequest request);
  std::vector<library::SubtitleTrack> importSidecarSubtitles(const std::filesystem::path& source,
                                                             const std::filesystem::path& ready);
  // Moves the fetched tracks (and their word timings) into the ready folder as
  // "video.<tag>.srt"; returns those kept.
  std::vector<SubtitleFile> keepSubtitleTracks(const std::vector<SubtitleFile>& fetched,
                                               const std::filesystem::path& ready);
  // Whether the site's subtitles are fetched: asked for, or as a fallback while
  // a transcription that may not run is pending.
  static bool wantsSiteSubtitles(const EnqueueRequest& request);
  void runLocalImport(Context::Ptr ctx, std::filesystem::path source, DownloadTask task);
  // Registers a new live job for task under mu_ (the caller holds mu_).
  Context::Ptr registerLocked(const DownloadTask& task);
  // Stores a new task as queued, makes it live, releases lock, announces the
  // removed and new tasks and starts job on a thread of its own.
  Result<DownloadTask> startQueuedLocked(std::unique_lock<std::mutex>& lock, DownloadTask task,
                                         const std::vector<std::string>& removed, std::string_view persistError,
                                         std::function<void(Context::Ptr, DownloadTask)> job);
  void finishJob(const DownloadTask& task);
  // Waits for a slot; false when ctx ended first.
  bool acquireSlot(const Context::Ptr& ctx);
  void releaseSlot();
  void startThread(std::function<void()> fn);
  std::filesystem::path stagingDir(const DownloadTask& task);
  // Creates the partial folder and the task's staging folder (with sub inside
  // it when given); returns the staging folder.
  Result<std::filesystem::path> makeStagingDir(const DownloadTask& task, const std::filesystem::path& sub = {});
  void failTask(DownloadTask& task, std::string message);
  void cancelTask(DownloadTask& task);
  std::vector<std::string> childEnv() const;
  // The media run of a job, tried again after transient errors; "" on
  // success, else the task's failure message. Canceled when ctx ends.
  std::optional<std::string> runDownloader(const Context::Ptr& ctx, DownloadTask& task,
                                           const std::string& downloader, const std::string& converter,
                                           const std::filesystem::path& staging);
  // Whether the downloader's --help lists option (cached per file).
  bool downloaderSupports(const std::string& downloader, std::string_view option);
  std::vector<std::string> jsRuntimeArgs(const std::string& downloader, const DownloaderSettings& s);
  // Installs Deno for a job when the user wants the managed runtime and the
  // downloader can use it; best effort.
  void ensureJsRuntimeForDownload(const Context::Ptr& ctx, DownloadTask& task, const std::string& downloader,
                                  bool mapProgress);
  // The job was stopped by quitting (not by the user): its row, request and
  // staging folder stay for resuming.
  bool stoppedByQuit(const DownloadTask& task);
  void rememberRequest(const DownloadTask& task, const EnqueueRequest& request);
  void forgetRequest(const std::string& taskID);
  EnqueueRequest rememberedRequest(const DownloadTask& task);
  std::optional<DownloadTask> liveTaskFor(const std::string& videoID);

  library::Store& store_;
  toolchain::Manager& toolchain_;
  ManagerOptions options_;
  EventHub hub_;
  Context::Ptr root_;  // parent of every job and hook context

  std::counting_semaphore<2> sem_{2};

  std::mutex mu_;  // guards active_, videoToTID_, userCanceled_, postDownloadHook_
  std::map<std::string, Context::Ptr> active_;
  std::map<std::string, std::string> videoToTID_;
  std::set<std::string> userCanceled_;  // live jobs the user asked to stop
  std::atomic<bool> closing_{false};
  PostDownloadHook postDownloadHook_;
  std::condition_variable idle_cv_;

  std::mutex helpMu_;  // guards helpCache_
  std::map<std::string, std::string> helpCache_;  // "path|size|mtime" -> --help text

  std::mutex threadsMu_;
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Worker> workers_;
};

}  // namespace lumaread::tasks
