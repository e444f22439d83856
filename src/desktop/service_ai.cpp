// Translation methods of the desktop service: the provider settings form
// (list, save, test, models) and subtitle translation.

#include "desktop/service_ai.h"

#include "ai/manager.h"
#include "desktop/method_args.h"
#include "desktop/service.h"
#include "tasks/ids.h"
#include "tasks/manager.h"

namespace lumaread::desktop {

namespace {

Json ProvidersJson(const std::vector<ai::ProviderConfig>& list) {
  Json out = Json::array();
  for (const auto& p : list) out.push_back(ai::ToJson(p));
  return out;
}

// Publishes a run's reports; remembers whether the last one ended the run.
struct ProgressPublisher {
  tasks::Manager& tasks;
  bool automatic = false;
  std::string title;  // with automatic runs, for the tray
  bool ended = false;
  void operator()(const ai::TranslateProgress& p) {
    Json j = ai::ToJson(p);
    if (automatic) j["auto"] = true;
    json::SetIfNotEmpty(j, "title", title);
    ended = p.Stage == "failed" || p.Stage == "canceled" || p.Stage == "incomplete" || p.Stage == "ready";
    tasks.Broadcast(tasks::kEventAITranslate, std::move(j));
  }
};

// A run with its reports on the task stream. A run that saved its track with
// some lines left in English fails with kErrTranslationIncomplete; the saved
// record is announced all the same.
Result<library::VideoItem> RunTranslation(ai::Manager& translation, tasks::Manager& tasks, const Context::Ptr& ctx,
                                          const std::string& id, const std::string& target, bool automatic) {
  ProgressPublisher publish{tasks, automatic};
  if (automatic) {
    if (auto v = translation.Store().GetVideo(id); v && v->has_value()) publish.title = (*v)->Title;
  }
  auto video = translation.TranslateVideoSubtitles(ctx, id, target,
                                                   [&publish](const ai::TranslateProgress& p) { publish(p); });
  if (!video && !publish.ended) {
    ai::TranslateProgress failed;
    failed.VideoID = id;
    failed.Target = ai::resolveTranslationTarget(target).Tag;
    failed.Stage = "failed";
    failed.Error = video.error().message();
    publish(failed);
  }
  if (!video && video.error().Is(ai::kErrTranslationIncomplete)) {
    if (auto saved = translation.Store().GetVideo(id); saved && saved->has_value()) {
      tasks.Broadcast(tasks::kEventVideoUpdated, library::ToJson(**saved));
    }
  }
  return video;
}

}  // namespace

TranslateFn PostDownloadTranslation(ai::Manager& translation, tasks::Manager& tasks) {
  return [&translation, &tasks](const Context::Ptr& ctx, const std::string& videoID,
                                const std::string& targetLang) -> Result<std::optional<library::VideoItem>> {
    auto video = RunTranslation(translation, tasks, ctx, videoID, targetLang, true);
    if (!video) return Fail(video.error());
    return std::optional<library::VideoItem>(std::move(*video));
  };
}


void DesktopService::registerAIMethods() {
  ai::Manager* translation = config_.ai;
  tasks::Manager& tasks = *config_.tasks;
  if (translation == nullptr) return;  // calls then end at "unknown method"

  // The API keys go out only here, to the settings form that edits them.
  add("ListAIProviders", [translation](const Json&) -> Result<Json> {
    return ProvidersJson(translation->ListProviders());
  });

  // For callers that only need to know whether translation can run (the
  // download dialog): the answer carries no key.
  add("HasUsableAIProvider", [translation](const Json&) -> Result<Json> {
    for (const auto& p : translation->ListProviders()) {
      if (p.Enabled && (!p.RequiresKey || p.APIKey.find_first_not_of(" \t\r\n") != std::string::npos)) {
        return Json(true);
      }
    }
    return Json(false);
  });

  add("SaveAIProvider", [translation](const Json& a) -> Result<Json> {
    if (a.empty()) return InvalidArguments();
    auto input = ai::ProviderUpdateInputFromJson(a[0]);
    if (!input) return Fail(input.error());
    auto list = translation->SaveProvider(*input);
    if (!list) return Fail(list.error());
    return ProvidersJson(*list);
  });

  add("TestAIProviderConnection", [translation](const Json& a) -> Result<Json> {
    auto id = TextArg(a, 0);
    if (!id) return InvalidArguments();
    auto result = translation->TestConnection(Context::Background(), *id);
    if (!result) return Fail(result.error());
    return ai::ToJson(*result);
  });

  add("FetchAIProviderModels", [translation](const Json& a) -> Result<Json> {
    auto id = TextArg(a, 0);
    if (!id) return InvalidArguments();
    auto models = translation->FetchModels(Context::Background(), *id);
    if (!models) return Fail(models.error());
    return Json(*models);
  });

  add("TranslateVideoSubtitles", [translation, &tasks](const Json& a) -> Result<Json> {
    auto raw = TextArg(a, 0);
    auto target = TextArg(a, 1);
    if (!raw || !target) return InvalidArguments();
    std::string id = tasks::SanitizeVideoID(*raw);
    if (id.empty()) return Fail("invalid video ID");
    auto video = RunTranslation(*translation, tasks, Context::Background(), id, *target, false);
    if (!video) return Fail(video.error());
    Json j = library::ToJson(*video);
    tasks.Broadcast(tasks::kEventVideoUpdated, j);
    return j;
  });

  // Ends the video's running or waiting translation; its call then fails with
  // "翻译已取消" and no track is written. True when one ran.
  add("CancelTranslation", [translation](const Json& a) -> Result<Json> {
    auto raw = TextArg(a, 0);
    if (!raw) return InvalidArguments();
    std::string id = tasks::SanitizeVideoID(*raw);
    if (id.empty()) return Fail("invalid video ID");
    return Json(translation->CancelTranslation(id));
  });

  add("GetTranslationSettings", [translation](const Json&) -> Result<Json> {
    return ai::ToJson(translation->GetTranslationSettings());
  });

  add("SaveTranslationSettings", [translation](const Json& a) -> Result<Json> {
    if (a.empty()) return InvalidArguments();
    auto input = ai::TranslationSettingsFromJson(a[0]);
    if (!input) return Fail(input.error());
    auto saved = translation->SaveTranslationSettings(*input);
    if (!saved) return Fail(saved.error());
    return ai::ToJson(*saved);
  });
}

}  // namespace lumaread::desktop
