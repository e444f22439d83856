// The account service's answers and the stored session they become.

#include "account/client.h"
#include "core/json.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumaread;
  std::string_view text = fuzz::AsText(data, size);
  if (auto j = ParseJson(text)) {
    account::Session s = account::SessionFromJson(*j);
    (void)account::UserFromJson(*j);
    // What is stored must read back as the same session.
    if (!s.sessionToken.empty() && !s.user.id.empty()) {
      auto back = account::parseStoredSession(DumpJson(account::ToJson(s)));
      FUZZ_CHECK(back.has_value() && *back == s);
    }
  }
  (void)account::parseStoredSession(text);
  auto [code, rest] = fuzz::SplitTwo(text);
  std::string lang = account::normalizeAuthLanguage(code);
  FUZZ_CHECK(!lang.empty());
  (void)account::formatAuthError(code, 429, static_cast<int64_t>(rest.size()) - 5);
  (void)account::cleanBaseURL(code);
  (void)account::isLoopbackHTTP(code);
  return 0;
}
