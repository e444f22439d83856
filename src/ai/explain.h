#pragma once

// "Explain this line": one subtitle line explained to the learner in their
// own language by the configured AI provider, streamed as it is written.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumaread::ai {

struct ExplainRequest {
  std::string line;                 // the line to explain
  std::vector<std::string> before;  // the lines just before it, oldest first
  std::vector<std::string> after;   // and just after it
  std::string word;                 // the word the learner clicked, if any
  std::string language;             // the learner's language tag ("zh", "ja", "en", ...)
};

// Called with the whole text so far each time more has arrived.
using ExplainProgress = std::function<void(std::string_view text_so_far)>;

inline constexpr const char* kExplainOffline = "无法连接 AI 服务，请检查网络和 AI 服务设置。";
inline constexpr const char* kExplainEmpty = "AI 没有返回解释。";

// The language named in the prompt for a tag ("English" for "en").
std::string ExplainLanguageName(std::string_view tag);
std::string BuildExplainPrompt(const ExplainRequest& req);

// Reads a streamed answer: server-sent events of either protocol ("data:"
// lines with chat-completion deltas, or content_block_delta events). Feed it
// bytes as they come; Text() is what the model has written so far.
class StreamReader {
 public:
  explicit StreamReader(std::string protocol) : protocol_(std::move(protocol)) {}
  // False once the stream has said it is done.
  bool Feed(std::string_view bytes);
  const std::string& Text() const { return text_; }
  // Everything received, for an answer that was not streamed after all.
  const std::string& Raw() const { return raw_; }
  bool SawEvents() const { return saw_events_; }
  bool Finished() const { return done_; }

 private:
  void line(std::string_view l);
  std::string protocol_, pending_, text_, raw_;
  bool done_ = false, saw_events_ = false;
};

}  // namespace lumaread::ai
