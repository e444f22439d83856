#pragma once

// Argument readers shared by the desktop service's method tables.

#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "tasks/ids.h"

namespace lumaread::desktop {

inline std::unexpected<Error> InvalidArguments() { return Fail("invalid arguments"); }

// Argument i as a text; null or missing reads as "", any other type is refused.
inline std::optional<std::string> TextArg(const Json& a, size_t i) {
  if (i < a.size() && a[i].is_string()) return a[i].get<std::string>();
  if (i >= a.size() || a[i].is_null()) return std::string();
  return std::nullopt;
}

// The guard of every method that takes a video id from the page.
inline Result<std::string> GuardVideoID(const std::string& raw) {
  std::string id = tasks::SanitizeVideoID(raw);
  if (id.empty()) return Fail("invalid video ID");
  return id;
}

}  // namespace lumaread::desktop
