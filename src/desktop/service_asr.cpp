// Speech methods of the desktop service: model status, active model and
// mirror, model downloads, and transcription runs.

#include "asr/manager.h"
#include "desktop/method_args.h"
#include "desktop/service.h"
#include "tasks/ids.h"
#include "tasks/manager.h"
#include "core/text.h"

namespace lumaread::desktop {

namespace {

// Registers the speech methods that the interface calls by name. Each one checks its JSON
// arguments, passes them to the speech manager and answers with a status, a video record or a
// small value, while changes and progress also go out on the task stream. Video IDs pass through
// one helper first: a value that is not text gives "invalid arguments", and one the guard refuses
// gives the guard's error. Downloads and transcriptions hold their call until they end, so a
// cancel has to come in on another thread. The registered functions keep pointers to the managers,
// which must outlive them.
Result<std::string> VideoIDArg(const Json& a, size_t i) {
  auto raw = TextArg(a, i);
  if (!raw) return InvalidArguments();
  return GuardVideoID(*raw);
}

// Asks the manager anew on each call, so it has to be called after a change for the answer to show
// it.
Json StatusJson(asr::Manager& speech) {
  Json j;
  asr::to_json(j, speech.Status());
  return j;
}

}  // namespace

void DesktopService::registerASRMethods() {
  asr::Manager* speech = config_.asr;
  // Dereferenced before the check for a speech manager, so the task manager must be set even where
  // speech is not.
  tasks::Manager& tasks = *config_.tasks;
  if (speech == nullptr) return;  // calls then end at "unknown method"

  add("GetASRStatus", [speech](const Json&) -> Result<Json> { return StatusJson(*speech); });

  // Setters: the fresh status is announced only when the change took.
  auto setter = [speech, &tasks](auto apply) {
    // `apply` is captured by copy, because the registered function is called long after this one
    // has returned. The text goes to the manager as it came; trimming and matching are done there.
    return [speech, &tasks, apply](const Json& a) -> Result<Json> {
      auto value = TextArg(a, 0);
      if (!value) return InvalidArguments();
      auto st = apply(*speech, *value);
      Json status = StatusJson(*speech);
      if (!st) return Fail(st.error());
      tasks.Broadcast(tasks::kEventASRUpdated, status);
      return status;
    };
  };
  add("SetActiveASRModel", setter([](asr::Manager& m, const std::string& id) { return m.SetActiveModel(id); }));
  add("SetASRMirror", setter([](asr::Manager& m, const std::string& name) { return m.SetMirror(name); }));

  // The voice-activity switch (a boolean) and the thread override (0: automatic).
  add("SetASRVadEnabled", [speech, &tasks](const Json& a) -> Result<Json> {
    // The type is checked first because get<bool>() throws on other types. A number such as 1 does
    // not count as true.
    if (a.empty() || !a[0].is_boolean()) return InvalidArguments();
    if (auto st = speech->SetVadEnabled(a[0].get<bool>()); !st) return Fail(st.error());
    Json status = StatusJson(*speech);
    tasks.Broadcast(tasks::kEventASRUpdated, status);
    return status;
  });
  add("SetASRThreads", [speech, &tasks](const Json& a) -> Result<Json> {
    if (a.empty() || !a[0].is_number_integer()) return InvalidArguments();
    int64_t n = a[0].get<int64_t>();
    // The range is checked on the 64-bit value, before the cast to int. Otherwise 4294967297 could
    // be cut down to 1 and pass as a valid count.
    if (n < 0 || n > 4096) return InvalidArguments();
    if (auto st = speech->SetThreads(static_cast<int>(n)); !st) return Fail(st.error());
    Json status = StatusJson(*speech);
    tasks.Broadcast(tasks::kEventASRUpdated, status);
    return status;
  });

  add("DownloadASRModel", [speech, &tasks](const Json& a) -> Result<Json> {
    auto id = TextArg(a, 0);
    if (!id) return InvalidArguments();
    // Each report goes out under two event types with the same payload, so the first broadcast
    // copies the JSON and only the second may move it.
    auto publish = [&tasks](const asr::ModelDownloadProgress& p) {
      Json j;
      asr::to_json(j, p);
      tasks.Broadcast(tasks::kEventASRModelDownload, j);
      tasks.Broadcast(tasks::kEventASRProgress, std::move(j));
    };
    auto st = speech->DownloadModel(Context::Background(), *id, publish);
    // A second request for a running download gets the error but no failure report: the report
    // would carry the same model ID and make the running download look failed.
    if (!st && !st.error().Is(asr::kErrAlreadyDownloading)) {
      asr::ModelDownloadProgress failed;
      failed.ModelID = TrimAscii(*id);
      failed.Error = st.error().message();
      Json j;
      asr::to_json(j, failed);
      tasks.Broadcast(tasks::kEventASRModelDownload, std::move(j));
    }
    Json status = StatusJson(*speech);
    // Announced before the error is returned, so listeners also get a fresh status after a failed
    // or refused download.
    tasks.Broadcast(tasks::kEventASRUpdated, status);
    if (!st) return Fail(st.error());
    return status;
  });

  add("CancelASRModelDownload", [speech, &tasks](const Json& a) -> Result<Json> {
    auto id = TextArg(a, 0);
    if (!id) return InvalidArguments();
    speech->CancelDownload(TrimAscii(*id));
    asr::ModelDownloadProgress canceled;
    canceled.ModelID = *id;
    canceled.Error = "canceled";
    Json j;
    asr::to_json(j, canceled);
    tasks.Broadcast(tasks::kEventASRModelDownload, std::move(j));
    // Success with no value: the caller receives JSON null.
    return nullptr;
  });

  add("DeleteASRModel", [speech, &tasks](const Json& a) -> Result<Json> {
    auto id = TextArg(a, 0);
    if (!id) return InvalidArguments();
    auto st = speech->DeleteModel(*id);
    // Read and announced before the outcome is looked at, so a refused delete refreshes the
    // listeners too.
    Json status = StatusJson(*speech);
    tasks.Broadcast(tasks::kEventASRUpdated, status);
    if (!st) return Fail(st.error());
    return status;
  });

  // Shared by the two transcription methods, which copy it because they outlive this function. The
  // new record is announced after the run succeeds; on failure the caller gets the error, and
  // reports come from the run itself.
  auto transcribe = [speech, &tasks](const std::string& videoID,
                                     const asr::TranscribeOptions& options) -> Result<Json> {
    auto publish = [&tasks](const asr::TranscribeProgress& p) {
      Json j;
      asr::to_json(j, p);
      tasks.Broadcast(tasks::kEventASRTranscribe, std::move(j));
    };
    auto video = speech->TranscribeVideoWithOptions(Context::Background(), videoID, options, publish);
    if (!video) return Fail(video.error());
    // A run may succeed without a record; the answer is then null and no update is announced.
    if (!video->has_value()) return nullptr;
    Json j = library::ToJson(**video);
    tasks.Broadcast(tasks::kEventVideoUpdated, j);
    return j;
  };

  // Ends the video's running or waiting transcription; its call then fails with
  // "语音识别已取消" after a "canceled" report. True when one ran.
  add("CancelTranscription", [speech](const Json& a) -> Result<Json> {
    auto id = VideoIDArg(a, 0);
    if (!id) return Fail(id.error());
    return Json(speech->CancelTranscription(*id));
  });

  // The running transcription of a video as far as it got (its latest report
  // and the done part's cues), for a player opened during the run; null when
  // none runs.
  add("GetTranscriptionPartial", [speech](const Json& a) -> Result<Json> {
    auto id = VideoIDArg(a, 0);
    if (!id) return Fail(id.error());
    auto partial = speech->TranscriptionPartial(*id);
    if (!partial) return nullptr;
    return std::move(*partial);
  });

  add("TranscribeVideo", [transcribe](const Json& a) -> Result<Json> {
    auto id = VideoIDArg(a, 0);
    if (!id) return Fail(id.error());
    asr::TranscribeOptions options;
    // The plain call turns smart segmentation on; with explicit options the parsed value decides.
    options.SmartSegment = true;
    return transcribe(*id, options);
  });

  add("TranscribeVideoWithOptions", [transcribe](const Json& a) -> Result<Json> {
    auto id = VideoIDArg(a, 0);
    if (!id) return Fail(id.error());
    // A missing second argument is handed to the parser as JSON null. Options that do not parse,
    // such as a number for `modelId`, end as "invalid arguments" before the run starts.
    auto options = asr::TranscribeOptionsFromJson(a.size() > 1 ? a[1] : Json());
    if (!options) return InvalidArguments();
    return transcribe(*id, *options);
  });
}

}  // namespace lumaread::desktop
