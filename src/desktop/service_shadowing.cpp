// Shadowing's offline score: the learner's recording (base64 from the page) transcribed with the
// active speech model; the page compares the words with the line's. Runs can be cancelled by the
// request id the page chose.

#include <map>
#include <mutex>

#include "asr/recording.h"
#include "core/crypto.h"
#include "desktop/method_args.h"
#include "desktop/service.h"
#include "library/store.h"

namespace lumaread::desktop {

namespace {

// Standard base64 (a data: URL's body) to bytes; padding optional, nothing else allowed.
std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.starts_with("data:")) {
    size_t comma = text.find(',');
    if (comma == std::string_view::npos || text.substr(0, comma).find(";base64") == std::string_view::npos) {
      return std::nullopt;
    }
    text.remove_prefix(comma + 1);
  }
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string url(text);
  for (char& c : url) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
    else if (c == '-' || c == '_') return std::nullopt;
  }
  return crypto::Base64UrlDecode(url);
}

struct Runs {
  std::mutex mu;
  std::map<std::string, Context::Ptr> byId;
};

}  // namespace

void DesktopService::registerShadowingMethods() {
  asr::Manager* speech = config_.asr;
  toolchain::Manager* tools = config_.toolchain;
  library::Store* store = config_.store;
  if (speech == nullptr || tools == nullptr || store == nullptr) return;
  auto runs = std::make_shared<Runs>();

  // Arguments: a request id, the recording as base64 (or a data: URL). Answers {text, model}.
  add("TranscribeRecording", [speech, tools, store, runs](const Json& a) -> Result<Json> {
    auto id = TextArg(a, 0);
    auto data = TextArg(a, 1);
    if (!id || id->empty() || id->size() > 64 || !data) return InvalidArguments();
    if (data->size() > asr::kMaxRecordingBytes / 3 * 4 + 128) return Fail(asr::kErrRecordingUnreadable);
    auto bytes = DecodeBase64(*data);
    if (!bytes) return InvalidArguments();
    const Context::Ptr ctx = Context::WithCancel(Context::Background());
    {
      std::lock_guard lock(runs->mu);
      if (!runs->byId.emplace(*id, ctx).second) return InvalidArguments();  // one run per id
    }
    auto result = asr::TranscribeRecording(ctx, *speech, *tools, *bytes, store->PartialDir());
    {
      std::lock_guard lock(runs->mu);
      runs->byId.erase(*id);
    }
    if (!result) return Fail(result.error());
    return Json{{"text", result->text}, {"model", result->model}};
  });

  // True when a run of that id was going.
  add("CancelRecordingTranscription", [runs](const Json& a) -> Result<Json> {
    auto id = TextArg(a, 0);
    if (!id) return InvalidArguments();
    Context::Ptr ctx;
    {
      std::lock_guard lock(runs->mu);
      auto it = runs->byId.find(*id);
      if (it != runs->byId.end()) ctx = it->second;
    }
    if (ctx) ctx->Cancel();
    return ctx != nullptr;
  });
}

}  // namespace lumaread::desktop
