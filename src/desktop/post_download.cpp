/*
 * Follows a finished download with optional transcription and translation, and reports progress
 * and results as task events. The callbacks in the deps struct carry the calls into the managers,
 * so the sequence itself depends on none of them: one function binds the speech and task managers,
 * another wraps the struct in a closure for the task manager to call. Steps run one after another
 * on the calling thread, and translation depends on whether English subtitles exist by then.
 */
#include "desktop/post_download.h"

#include "tasks/ids.h"
#include "core/text.h"

namespace lumaread::desktop {

// The lambdas hold references, so both managers must outlive the returned struct and its copies.
// translate stays empty here for the caller to fill.
PostDownloadDeps SpeechPostDownloadDeps(asr::Manager& speech, tasks::Manager& tasks) {
  PostDownloadDeps d;
  d.publish = [&tasks](std::string type, Json payload) { tasks.Broadcast(std::move(type), std::move(payload)); };
  d.isModelDownloaded = [&speech](const std::string& id) { return speech.IsModelDownloaded(id); };
  d.ensureModelReady = [&speech](const Context::Ptr& ctx, const std::string& id,
                                 const asr::DownloadProgressFn& progress) {
    return speech.EnsureModelReady(ctx, id, progress);
  };
  d.transcribe = [&speech](const Context::Ptr& ctx, const std::string& videoID,
                           const asr::TranscribeOptions& options, const asr::TranscribeProgressFn& progress) {
    return speech.TranscribeVideoWithOptions(ctx, videoID, options, progress);
  };
  d.dropTrack = [&tasks](const std::string& videoID, const std::string& fileName) {
    return tasks.DropSubtitleTrack(videoID, fileName);
  };
  return d;
}

void RunPostDownloadHook(const PostDownloadDeps& deps, const Context::Ptr& ctx, const std::string& videoID,
                         const tasks::EnqueueRequest& request, bool hasEnglishSubtitles) {
  bool failureAnnounced = false;
  auto publishTranscribe = [&](const asr::TranscribeProgress& p) {
    // Canceled sets the flag too, so a canceled run that also returns an error does not get a
    // second, "failed" event below.
    if (p.Stage == "failed" || p.Stage == "canceled") failureAnnounced = true;  // a cancel is no failure
    Json j;
    asr::to_json(j, p);
    deps.publish(tasks::kEventASRTranscribe, std::move(j));
  };
  bool hasEnglish = hasEnglishSubtitles;

  if (request.AutoTranscribe && (!hasEnglishSubtitles || request.SkipBuiltInSubs)) {
    const std::string model = TrimAscii(request.WhisperModelID);
    // An empty model ID skips the model download and reaches the transcriber as it is.
    if (!model.empty() && !deps.isModelDownloaded(model)) {
      publishTranscribe({videoID, "downloading_model", 5, "", ""});
      auto ready = deps.ensureModelReady(ctx, model, [&](const asr::ModelDownloadProgress& p) {
        Json j;
        asr::to_json(j, p);
        deps.publish(tasks::kEventASRModelDownload, j);
        deps.publish(tasks::kEventASRProgress, std::move(j));
      });
      if (!ready) {
        publishTranscribe({videoID, "failed", 0, ready.error().message(), ""});
        return;  // no translation either
      }
    }
    asr::TranscribeOptions options;
    options.ModelID = model;
    options.SmartSegment = request.SmartSegment;
    auto video = deps.transcribe(ctx, videoID, options, publishTranscribe);
    if (!video) {
      // Some failures (no speech program, no model) return before any progress report;
      // the page must still learn why the video has no generated subtitles.
      if (!failureAnnounced) publishTranscribe({videoID, "failed", 0, video.error().message(), ""});
    } else if (video->has_value()) {
      std::optional<library::VideoItem> updated = *video;
      // The fallback track goes only after a transcription has delivered a video. If dropping it
      // fails, the event carries the transcription's record instead.
      if (request.SkipBuiltInSubs && hasEnglishSubtitles && deps.dropTrack) {
        if (auto dropped = deps.dropTrack(videoID, "video.en.srt"); dropped && dropped->has_value()) {
          updated = *dropped;
        }
      }
      deps.publish(tasks::kEventVideoUpdated, library::ToJson(*updated));
      hasEnglish = true;
    }
  }

  // A failed transcription leaves hasEnglish at its starting value, so subtitles that came with
  // the download are still translated.
  if (request.AutoTranslate && hasEnglish && deps.translate) {
    auto video = deps.translate(ctx, videoID, request.TranslateTargetLang);
    if (video && video->has_value()) deps.publish(tasks::kEventVideoUpdated, library::ToJson(**video));
  }
}

tasks::PostDownloadHook MakePostDownloadHook(PostDownloadDeps deps) {
  return [deps = std::move(deps)](const Context::Ptr& ctx, const std::string& videoID,
                                  const tasks::EnqueueRequest& request, bool hasEnglishSubtitles) {
    RunPostDownloadHook(deps, ctx, videoID, request, hasEnglishSubtitles);
  };
}

}  // namespace lumaread::desktop
