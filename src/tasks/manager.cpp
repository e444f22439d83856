// The queue and its events: JSON forms, live jobs, slots, worker threads and
// the task state changes every job announces.
#include "tasks/manager.h"

#include "core/crypto.h"
#include "core/fs.h"
#include "core/text.h"
#include "library/store.h"
#include "tasks/internal.h"
#include "tasks/media_files.h"
#include "toolchain/manager.h"

namespace lumaread::tasks {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using internal::ReadBool;
using internal::ReadString;

// Deletion events carry just the id, as the row is already gone when they are sent.
Json TaskDeletedPayload(const std::string& id) { return Json{{"taskId", id}}; }

}  // namespace

// ---------------------------------------------------------------- JSON forms

Json ToJson(const EnqueueRequest& r) {
  Json j = Json::object();
  // The address is written even when empty; the remaining keys appear only when they differ from
  // their defaults, which EnqueueRequestFromJson restores for missing keys.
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

// Stops at the first value of the wrong type: {"title": 5} gives "json: cannot read title as a
// string". A null counts as a missing key, and unknown keys are ignored.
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

// The closing flag must be set before the cancel: a job that notices its canceled context asks
// cancelTask what to record, and that depends on the flag. The wait keeps this object alive for
// the threads that use it.
Manager::~Manager() {
  closing_.store(true);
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

// Each call first joins and drops the workers that have finished, so the list does not grow with
// every job ever run. The done flag is set as the last step of a thread, which keeps the join
// under threadsMu_ short.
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
      // Takes the list out so that the joins run without threadsMu_; a job still running can then
      // call startThread without deadlock. The outer loop picks up workers added meanwhile and
      // ends once the list is found empty.
      batch.swap(workers_);
    }
    if (batch.empty()) return;
    for (auto& w : batch) {
      if (w.thread.joinable()) w.thread.join();
    }
  }
}

// The job's context is a child of root_, so the destructor reaches it with one cancel while Cancel
// can stop it alone. Both maps are filled together: one finds the job by task, the other by video.
Context::Ptr Manager::registerLocked(const DownloadTask& task) {
  auto ctx = Context::WithCancel(root_);
  active_[task.ID] = ctx;
  videoToTID_[task.VideoID] = task.ID;
  return ctx;
}

void Manager::finishJob(const DownloadTask& task) {
  std::lock_guard lock(mu_);
  active_.erase(task.ID);
  userCanceled_.erase(task.ID);
  // The entry is removed only while it still names this task; a newer task for the same video
  // keeps its own.
  if (auto it = videoToTID_.find(task.VideoID); it != videoToTID_.end() && it->second == task.ID) {
    videoToTID_.erase(it);
  }
}

// The semaphore cannot be woken by a context, so the wait is cut into 20 ms tries with a cancel
// check after each. A true result must be paired with one releaseSlot.
bool Manager::acquireSlot(const Context::Ptr& ctx) {
  while (!sem_.try_acquire_for(20ms)) {
    if (ctx->Done()) return false;
  }
  // The cancel may have come while the slot was being taken. The slot is handed back here because
  // the caller releases only after a true result.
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
  // The map may have changed while mu_ was free, so the old iterator is not reused. The entry is
  // dropped only if it still names the task whose row could not be loaded.
  if (auto again = videoToTID_.find(videoID); again != videoToTID_.end() && again->second == tid) {
    videoToTID_.erase(again);
  }
  return std::nullopt;
}

// The caller's task is replaced by the row as stored, so the event and later steps use the store's
// values. If storing fails, the event still goes out with the values in memory.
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

// Must run before finishJob, which erases the mark in userCanceled_ that is read here. That mark
// separates a job the user stopped, recorded as canceled even during shutdown, from one stopped
// only by quitting.
void Manager::cancelTask(DownloadTask& task) {
  if (closing_.load()) {
    std::lock_guard lock(mu_);
    // Stopped by quitting: the row stays as it was for the next start.
    if (!userCanceled_.contains(task.ID)) return;
  }
  task.Status = std::string(library::kStatusCanceled);
  task.Stage = std::string(library::kStageCanceled);
  task.Speed.clear();
  task.ETA.clear();
  task.ErrorMessage.clear();
  saveAndEmit(task);
}

// An id starting "3f2a9c1e" with video "abc123" gives "3f2a9c1e-abc123"; an id under 8 characters
// gives the video id alone. The name depends only on these two fields, so a task resumed under its
// own id finds its partial files again.
std::string StagingDirName(const DownloadTask& task) {
  return task.ID.size() < 8 ? task.VideoID : task.ID.substr(0, 8) + "-" + task.VideoID;
}

// Interrupted rows have no status of their own: they are failed rows with exactly this message, so
// the text must match what the store writes.
bool IsInterruptedTask(const DownloadTask& task) {
  return task.Status == library::kStatusFailed && task.ErrorMessage == library::kInterruptedMessage;
}

stdfs::path Manager::stagingDir(const DownloadTask& task) { return store_.PartialDir() / StagingDirName(task); }

Result<stdfs::path> Manager::makeStagingDir(const DownloadTask& task, const stdfs::path& sub) {
  if (auto st = fs::MakeDirs(store_.PartialDir()); !st) return Fail("create partial dir: " + st.error().message());
  const stdfs::path staging = stagingDir(task);
  if (auto st = fs::MakeDirs(sub.empty() ? staging : staging / sub); !st) {
    return Fail("create staging dir: " + st.error().message());
  }
  return staging;
}

// Has three outcomes: the video is already in the library, a live task for it is returned, or a
// new task is queued. Force skips only the library check, so even a forced request joins a task
// that is still live.
Result<EnqueueResult> Manager::Enqueue(const EnqueueRequest& request) {
  auto url = ValidateDownloadURL(request.URL);
  if (!url) return Fail(url.error());
  // A usable id sent with the request wins over one derived from the address.
  std::string videoID = SanitizeVideoID(request.VideoID);
  if (videoID.empty()) videoID = ExtractVideoID(*url);
  const std::string quality = NormalizeQuality(request.Quality);

  if (!request.Force) {
    auto found = store_.GetVideo(videoID);
    // The media file must still exist on disk; a row whose file was deleted falls through and is
    // downloaded again.
    if (found && found->has_value() && !(*found)->MediaPath.empty() &&
        fs::Exists((*found)->MediaPath)) {
      const VideoItem& item = **found;
      EnqueueResult result;
      result.AlreadyReady = true;
      result.Video = item;
      DownloadTask& t = result.Task;
      // This task is made up for the reply and is neither stored nor registered here, so it cannot
      // be canceled like a queued one.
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
  // Finished, failed or canceled rows of this video make way for the new task. Their ids are kept
  // so that startQueuedLocked can announce the deletions after unlocking.
  if (auto r = store_.DeleteInactiveTasksByVideoID(videoID)) removed = *r;

  DownloadTask task;
  task.ID = crypto::NewUuidString();
  task.VideoID = videoID;
  task.URL = *url;
  task.Title = TrimAscii(request.Title);
  if (task.Title.empty()) task.Title = videoID;
  task.Channel = TrimAscii(request.Channel);
  task.ThumbnailURL = TrimAscii(request.ThumbnailURL);
  // Video ids on this platform have 11 characters. The check keeps out the hashed fallback, "vid_"
  // plus 12 characters making 16, for which no thumbnail exists.
  if (task.ThumbnailURL.empty() && isYouTubeVideoURL(*url) && videoID.size() == 11) {
    task.ThumbnailURL = options_.thumbnail_host + "/vi/" + videoID + "/mqdefault.jpg";
  }
  task.Quality = quality;
  // The request is captured by value because the job outlives this call and the caller's
  // reference.
  auto started = startQueuedLocked(lock, std::move(task), removed, "persist queued task",
                                   [this, request](Context::Ptr ctx, DownloadTask t) {
                                     rememberRequest(t, request);
                                     runTask(ctx, t, request);
                                   });
  if (!started) return Fail(started.error());
  EnqueueResult result;
  result.Task = *started;
  return result;
}

// The lock must be held on entry, and is released here only on success; after a failed store it is
// left to the caller's unique_lock. Storing comes before registering because liveTaskFor looks up
// the row of each registered task.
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

  // Events go out after unlocking and before the thread starts, so the queued state is announced
  // ahead of anything the job itself reports.
  for (const auto& id : removed) Broadcast(kEventTaskDeleted, TaskDeletedPayload(id));
  Broadcast(kEventTaskUpdated, library::ToJson(task));

  startThread([ctx, task, job = std::move(job)] { job(ctx, task); });
  return task;
}

// Only asks the job to stop: the row becomes "canceled" later, when the job's own thread notices
// and calls cancelTask. Success therefore does not mean that the work has ended.
Status Manager::Cancel(std::string_view taskID) {
  Context::Ptr ctx;
  {
    std::lock_guard lock(mu_);
    auto it = active_.find(std::string(taskID));
    if (it == active_.end()) return Fail("task is not active");
    ctx = it->second;
    // The mark is set before the context is canceled, so the job finds it when it reaches
    // cancelTask.
    userCanceled_.insert(it->first);
  }
  ctx->Cancel();
  return Ok();
}

Status Manager::DeleteTask(std::string_view taskID) {
  std::string id = TrimAscii(taskID);
  if (id.empty()) return Fail("taskId is required");
  {
    std::lock_guard lock(mu_);
    // A live job keeps saving its task and would write a deleted row back.
    if (active_.contains(id)) return Fail("cannot delete an active download task; cancel it first");
  }
  LR_TRY(store_.DeleteTask(id));
  forgetRequest(id);
  Broadcast(kEventTaskDeleted, TaskDeletedPayload(id));
  return Ok();
}

Status Manager::ClearInactiveTasks() {
  auto removed = store_.ClearInactiveTasks();
  if (!removed) return Fail(removed.error());
  // The store returns the ids it removed, so the remembered request is dropped and an event sent
  // for exactly those tasks.
  for (const auto& id : *removed) {
    forgetRequest(id);
    Broadcast(kEventTaskDeleted, TaskDeletedPayload(id));
  }
  return Ok();
}

}  // namespace lumaread::tasks
