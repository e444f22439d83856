#pragma once

// Pushing notes to a running Anki through the local add-on API (JSON
// {"action", "version": 6, "params"} posted to http://127.0.0.1:8765).

#include <filesystem>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/http_client.h"
#include "export/apkg.h"

namespace lumaread::exports {

inline constexpr const char* kAnkiConnectURL = "http://127.0.0.1:8765";
// The messages the page translates.
inline constexpr const char* kAnkiNotRunning = "未连接到 Anki：请打开 Anki 并安装 AnkiConnect 插件。";
inline constexpr const char* kAnkiRefused = "Anki 拒绝了请求。";

struct PushResult {
  int added = 0;
  int duplicates = 0;  // notes Anki already had
  int media = 0;
};

class AnkiConnect {
 public:
  // url must be a loopback address: the notes carry the learner's data.
  explicit AnkiConnect(std::string url = kAnkiConnectURL);

  // Makes sure the note type and deck exist, stores the media, then adds the
  // notes Anki can take (duplicates are counted, not added).
  Result<PushResult> Push(const Context::Ptr& ctx, const std::string& deck, const std::vector<AnkiNote>& notes,
                          const std::vector<MediaFile>& media);

  // One call: its "result", or its "error" as a failure.
  Result<Json> Call(const Context::Ptr& ctx, const std::string& action, Json params = Json::object());

 private:
  std::string url_;
  http::Client client_;
};

// Standard padded base64 (the add-on's media data).
std::string Base64(std::string_view bytes);

}  // namespace lumaread::exports
