#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/log.h"
#include "core/quote.h"
#include "desktop/text.h"

namespace lumaread::desktop {

inline constexpr std::string_view kDeepLinkPrefix = "lumaread://";

// True when the argument begins with "lumaread://" in any letter case.
bool isDeepLinkArgument(std::string_view arg);

// The deep links among arguments, in order and unchanged. Pass the command
// line without the program path, or a second instance's arguments whole.
std::vector<std::string> deepLinkArguments(std::span<const std::string> args);

// What handling a link needs from the application. Link is the parser's
// result type, with Action and VideoID members.
template <typename Link>
struct DeepLinkHandlers {
  std::function<Result<Link>(std::string_view link)> parse;
  std::function<void()> showMainWindow;
  std::function<void(const std::string& videoId)> openVideoFromBridge;
  std::function<void(std::string type, Json payload)> publish;
  // Enqueues the link's download; the result is the id of a video that is
  // already in the library and ready (empty when a task was queued).
  std::function<Result<std::string>(const Link& link)> enqueue;
};

// "open" shows the main window, opens the player and announces
// "app.open_video"; "download" enqueues and opens a video that is already
// ready. Bad links and failed enqueues are logged; other actions ignored.
template <typename Link>
void handleDeepLink(std::string_view link, const DeepLinkHandlers<Link>& h) {
  Result<Link> parsed = h.parse(link);
  if (!parsed) {
    log::Warnf("ignore deep link {}: {}", QuoteText(link), parsed.error().message());
    return;
  }
  if (parsed->Action == "open") {
    h.showMainWindow();
    h.openVideoFromBridge(parsed->VideoID);
    h.publish("app.open_video", Json{{"videoId", parsed->VideoID}});
  } else if (parsed->Action == "download") {
    Result<std::string> ready = h.enqueue(*parsed);
    if (!ready) {
      log::Warnf("deep link enqueue failed: {}", ready.error().message());
      return;
    }
    if (!ready->empty()) h.openVideoFromBridge(*ready);
  }
}

}  // namespace lumaread::desktop
