// Application update methods of the desktop service. They announce nothing
// themselves: every state change reaches the page as "app.update" through
// the updater's change callback that start-up registers.

#include "desktop/service.h"
#include "updater/manager.h"

namespace lumaread::desktop {

namespace {

Json StateJson(const updater::State& s) {
  Json j;
  updater::to_json(j, s);
  return j;
}

// Argument i as a boolean; missing or null reads as fallback.
std::optional<bool> BoolArg(const Json& a, size_t i, bool fallback) {
  if (i >= a.size() || a[i].is_null()) return fallback;
  if (a[i].is_boolean()) return a[i].get<bool>();
  return std::nullopt;
}

}  // namespace

void DesktopService::registerUpdateMethods() {
  updater::Manager* up = config_.updater;
  ServiceCallbacks& cb = config_.callbacks;
  if (up == nullptr) return;  // calls then end at "unknown method"
  auto bg = [] { return Context::Background(); };

  add("GetAppUpdateState", [up](const Json&) -> Result<Json> { return StateJson(up->State()); });

  add("CheckAppUpdate", [up, bg](const Json& a) -> Result<Json> {
    auto force = BoolArg(a, 0, true);
    if (!force) return Fail("invalid arguments");
    return StateJson(up->Check(bg(), *force));
  });

  add("DownloadAppUpdate", [up, bg](const Json&) -> Result<Json> {
    auto s = up->Download(bg());
    if (!s) return Fail(s.error());
    return StateJson(*s);
  });

  add("CancelAppUpdateDownload", [up](const Json&) -> Result<Json> {
    up->CancelDownload();
    return nullptr;
  });

  add("InstallAppUpdate", [up, bg](const Json&) -> Result<Json> {
    LR_TRY(up->InstallAndRestart(bg()));
    return nullptr;
  });

  // After the package manager installed the new version: quit and start it.
  add("RestartAppAfterUpdate", [up](const Json&) -> Result<Json> {
    LR_TRY(up->RestartIntoNewVersion());
    return nullptr;
  });

  add("SetAutoCheckAppUpdates", [up](const Json& a) -> Result<Json> {
    if (a.empty() || !a[0].is_boolean()) return Fail("invalid arguments");
    auto s = up->SetAutoCheck(a[0].get<bool>());
    if (!s) return Fail(s.error());
    return StateJson(*s);
  });

  add("OpenAppUpdateDownloadPage", [up, &cb](const Json&) -> Result<Json> {
    std::string url = up->DownloadPageURL();
    if (url.empty()) return Fail(std::string(updater::kErrNotConfigured));
    // The address may come from the manifest: only web pages reach the opener.
    LR_TRY(up->validateURL(url));
    LR_TRY(cb.openPathInOS(url));
    return nullptr;
  });
}

}  // namespace lumaread::desktop
