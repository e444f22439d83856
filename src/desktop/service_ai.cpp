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

}  // namespace

TranslateFn PostDownloadTranslation(ai::Manager& translation) {
  return [&translation](const Context::Ptr& ctx, const std::string& videoID,
                        const std::string& targetLang) -> Result<std::optional<library::VideoItem>> {
    auto video = translation.TranslateVideoSubtitles(ctx, videoID, targetLang);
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
    auto video = translation->TranslateVideoSubtitles(Context::Background(), id, *target);
    if (!video) return Fail(video.error());
    Json j = library::ToJson(*video);
    tasks.Broadcast(tasks::kEventVideoUpdated, j);
    return j;
  });
}

}  // namespace lumaread::desktop
