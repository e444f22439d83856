#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "tasks/manager.h"

namespace lumaread::bridge {

// A parsed "lumaread://" link: "open" carries VideoID, "download" a Request.
struct DeepLink {
  std::string Action;
  tasks::EnqueueRequest Request;
  std::string VideoID;
};

// Accepts "lumaread://open?videoId=..." and "lumaread://download?url=...",
// with the action as the host or as the path after one or three slashes.
Result<DeepLink> ParseDeepLink(std::string_view link);

}  // namespace lumaread::bridge
