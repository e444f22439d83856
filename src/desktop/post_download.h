#pragma once

#include <functional>
#include <optional>
#include <string>

#include "asr/manager.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "library/records.h"
#include "tasks/manager.h"

namespace lumaread::desktop {

// What the post-download hook drives: announcements, the speech manager's
// model and transcription calls, and subtitle translation.
struct PostDownloadDeps {
  std::function<void(std::string type, Json payload)> publish;
  std::function<bool(const std::string& modelID)> isModelDownloaded;
  std::function<Status(const Context::Ptr&, const std::string& modelID, const asr::DownloadProgressFn&)>
      ensureModelReady;
  std::function<Result<std::optional<library::VideoItem>>(const Context::Ptr&, const std::string& videoID,
                                                          const asr::TranscribeOptions&,
                                                          const asr::TranscribeProgressFn&)>
      transcribe;
  // Translates the video's English subtitles into the target language. Left
  // unset while no translation manager is wired in; the hook then skips it.
  std::function<Result<std::optional<library::VideoItem>>(const Context::Ptr&, const std::string& videoID,
                                                          const std::string& targetLang)>
      translate;
  // Drops a subtitle track from the video (the site's English fallback once a
  // transcription replaced it). Unset: the fallback stays.
  std::function<Result<std::optional<library::VideoItem>>(const std::string& videoID, const std::string& fileName)>
      dropTrack;
};

// The speech half filled from the speech manager, announcing on the task stream.
PostDownloadDeps SpeechPostDownloadDeps(asr::Manager& speech, tasks::Manager& tasks);

// After a finished download that asked for it: transcribe when the video has
// no English subtitles (or built-in ones are to be skipped), then translate
// English subtitles. Every failed transcription is announced as an
// "asr.transcribe" event with stage "failed" and its reason. The site's English
// subtitles fetched although built-in ones were not wanted stay until a
// transcription replaces them.
void RunPostDownloadHook(const PostDownloadDeps& deps, const Context::Ptr& ctx, const std::string& videoID,
                         const tasks::EnqueueRequest& request, bool hasEnglishSubtitles);

tasks::PostDownloadHook MakePostDownloadHook(PostDownloadDeps deps);

}  // namespace lumaread::desktop
