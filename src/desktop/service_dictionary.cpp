// Dictionary methods of the desktop service: package check and install, and
// the remote single-word lookup, each forwarded to the account module.

#include "account/dictionary.h"
#include "desktop/service.h"
#include "tasks/manager.h"

namespace lumaread::desktop {

void DesktopService::registerDictionaryMethods() {
  // The lambdas copy this raw pointer, so the dictionary module must outlive the methods
  // registered here.
  account::Dictionaries* dictionaries = config_.dictionaries;
  if (dictionaries == nullptr) return;  // calls then end at "unknown method"

  add("LookupRemoteDictionary", [dictionaries](const Json& a) -> Result<Json> {
    if (a.size() < 2 || !a[0].is_string() || !a[1].is_string()) return Fail("invalid arguments");
    auto entry = dictionaries->LookupDictionary(Context::Background(), a[0].get<std::string>(), a[1].get<std::string>());
    if (!entry) return Fail(entry.error());
    // The lookup worked but has no entry: the page gets null, which it can tell from an error.
    if (!*entry) return Json(nullptr);
    return account::ToJson(**entry);
  });

  add("SyncDictionaryPackage", [this, dictionaries](const Json& a) -> Result<Json> {
    if (a.empty() || !a[0].is_string()) return Fail("invalid arguments");
    bool force = false;
    // A missing or null second argument leaves force false; a string or number there is refused
    // instead of being converted.
    if (a.size() > 1 && !a[1].is_null()) {
      if (!a[1].is_boolean()) return Fail("invalid arguments");
      force = a[1].get<bool>();
    }
    auto result = dictionaries->SyncDictionaryPackage(Context::Background(), config_.appDataDir,
                                                      a[0].get<std::string>(), force);
    if (!result) return Fail(result.error());
    // Only a package reported as updated is announced, and only when its meta data is at hand; the
    // caller gets the full result either way.
    if (result->updated && result->meta && config_.tasks != nullptr) {
      config_.tasks->Broadcast(tasks::kEventDictionaryUpdated, account::ToJson(*result->meta));
    }
    return account::ToJson(*result);
  });
}

}  // namespace lumaread::desktop
