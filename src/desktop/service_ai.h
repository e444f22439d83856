/*
 * Gives the post-download hook a translation callback of a fixed shape, built by a factory that
 * binds a manager by reference, so the manager must outlive the callback.
 */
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

namespace lumaread::desktop {

using TranslateFn = std::function<Result<std::optional<library::VideoItem>>(
    const Context::Ptr&, const std::string& videoID, const std::string& targetLang)>;

// The translation half of the post-download hook (PostDownloadDeps::translate).
TranslateFn PostDownloadTranslation(ai::Manager& translation);

}  // namespace lumaread::desktop
