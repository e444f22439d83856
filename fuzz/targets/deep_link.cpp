// Deep links from any web page or command line.

#include "bridge/deep_link.h"
#include "desktop/deep_link.h"
#include "fuzz/fuzz_util.h"
#include "tasks/ids.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumaread;
  std::string_view link = fuzz::AsText(data, size);
  std::vector<std::string> args{std::string(link), "--flag"};
  auto found = desktop::deepLinkArguments(args);
  FUZZ_CHECK(found.size() == (desktop::isDeepLinkArgument(link) ? 1u : 0u));

  auto parsed = bridge::ParseDeepLink(link);
  if (!parsed) return 0;
  FUZZ_CHECK(parsed->Action == "open" || parsed->Action == "download");
  if (parsed->Action == "open") {
    // The id reaches the player and the bridge's routes.
    FUZZ_CHECK(tasks::SanitizeVideoID(parsed->VideoID) == parsed->VideoID);
  }
  return 0;
}
