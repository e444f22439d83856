#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "library/records.h"

namespace lumaread::ai {
class Manager;
}
namespace lumaread::tasks {
class Manager;
}

namespace lumaread::desktop {

using TranslateFn = std::function<Result<std::optional<library::VideoItem>>(
    const Context::Ptr&, const std::string& videoID, const std::string& targetLang)>;

// The translation half of the post-download hook (PostDownloadDeps::translate):
// its progress goes out as "ai.translate" with `auto` true, and a run that
// ends before it starts (no provider, no English track) still announces a
// "failed" report, so the library card can offer Retry.
TranslateFn PostDownloadTranslation(ai::Manager& translation, tasks::Manager& tasks);

}  // namespace lumaread::desktop
