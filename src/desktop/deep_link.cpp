/*
 * Picks deep links out of arguments by comparing only the leading bytes, lower-cased, with the
 * prefix; what follows is left to the link parser.
 */
#include "desktop/deep_link.h"
#include "core/text.h"

namespace lumaread::desktop {

bool isDeepLinkArgument(std::string_view arg) {
  return arg.size() >= kDeepLinkPrefix.size() &&
         LowerAscii(arg.substr(0, kDeepLinkPrefix.size())) == kDeepLinkPrefix;
}

std::vector<std::string> deepLinkArguments(std::span<const std::string> args) {
  std::vector<std::string> links;
  for (const std::string& arg : args) {
    if (isDeepLinkArgument(arg)) links.push_back(arg);
  }
  return links;
}

}  // namespace lumaread::desktop
