#pragma once

// Pure helpers around the downloader: its command lines, its progress and
// error output, its metadata file and the subtitle files it writes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace lumaread::tasks {

struct YtDlpProgress {
  double percent = 0;
  std::string speed;
  std::string eta;
};
// A "LRDPROG:" (or "download:") line "percent|speed|eta"; nullopt otherwise.
std::optional<YtDlpProgress> ParseYtDlpProgressLine(std::string_view line);
// Trimmed; "" for "NA", "N/A" and "Unknown".
std::string cleanProgressToken(std::string_view text);

inline constexpr const char* kProgressTemplate =
    "download:LRDPROG:%(progress._percent_str)s|%(progress._speed_str)s|%(progress._eta_str)s";

// Announces at most once per interval, except the first and the final 100 %.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressThrottle(std::chrono::milliseconds interval) : interval_(interval) {}
  bool ShouldEmit(double percent, Clock::time_point now = Clock::now());

 private:
  std::chrono::milliseconds interval_;
  std::optional<Clock::time_point> last_;
};

// Keeps the first 30 non-empty (trimmed) error lines.
class ErrorLines {
 public:
  static constexpr size_t kMaxLines = 30;
  void Add(std::string_view line);
  // The last kept line, or "" when none was kept.
  std::string Last() const;
  size_t Size() const { return lines_.size(); }

 private:
  std::vector<std::string> lines_;
};

std::string FormatSelector(std::string_view quality);

// The downloader's full argument list (program first).
std::vector<std::string> BuildYtDlpArgs(const std::string& downloader,
                                        const std::filesystem::path& converter_dir,
                                        std::string_view quality,
                                        const std::filesystem::path& staging,
                                        const std::string& url);
// One subtitle pass ("--write-subs" or "--write-auto-subs"), converted to SRT with
// the downloaded file kept beside it.
std::vector<std::string> BuildYtDlpSubtitleArgs(const std::string& downloader,
                                                const std::filesystem::path& converter_dir,
                                                std::string_view pass_flag,
                                                std::string_view sub_langs,
                                                const std::filesystem::path& pass_dir,
                                                const std::string& url);

std::string buildYtDlpSubLangs(std::string_view targetLang);

struct SubtitleClass {
  std::string lang;
  int prio = 0;
};
std::optional<SubtitleClass> classifyYtDlpSubtitleFile(std::string_view fileName);

// Language tags in their fixed output order.
const std::vector<std::string>& SubtitleLanguageOrder();

struct YtDlpInfo {
  std::string title;
  std::string channel;  // the uploader when the channel is empty
  std::string uploader;
  std::string thumbnail;
  int64_t duration = 0;
};
// The first readable "*.info.json" of folder, in name order; empty when none.
YtDlpInfo readYtDlpInfoJSON(const std::filesystem::path& folder);

}  // namespace lumaread::tasks
