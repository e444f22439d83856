#pragma once

// Scoring a learner's spoken line offline: a short recording transcribed with the active speech
// model, in English.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace lumaread::toolchain {
class Manager;
}

namespace lumaread::asr {

class Manager;

// Short user-facing errors (the page translates them).
inline constexpr const char* kErrRecordingUnreadable = "无法读取这段录音。";
inline constexpr const char* kErrRecordingTimedOut = "识别录音的时间太长，已停止。";
inline constexpr const char* kErrRecordingCanceled = "录音识别已取消";
inline constexpr const char* kErrNoFFmpeg = "未找到 ffmpeg，请先在设置中安装。";

// The most a recording may hold (a line said aloud takes seconds, not minutes).
inline constexpr size_t kMaxRecordingBytes = 16u << 20;
inline constexpr int kMaxRecordingSeconds = 60;

struct RecordingTranscript {
  std::string text;   // the words heard, on one line
  std::string model;  // the model that heard them
};

// Decodes `audio` (anything ffmpeg reads: the web view's WebM/Opus, Ogg, WAV) to 16 kHz mono,
// runs the speech program with the active (or first downloaded) model, language English, and
// returns its text. Works in a fresh folder under `staging_parent`, removed on every way out.
// Ends after `limit` (kErrRecordingTimedOut) or when `ctx` is cancelled (kErrRecordingCanceled),
// the child program killed either way.
Result<RecordingTranscript> TranscribeRecording(const Context::Ptr& ctx, Manager& asr, const toolchain::Manager& tools,
                                                std::string_view audio, const std::filesystem::path& staging_parent,
                                                std::chrono::milliseconds limit = std::chrono::seconds(120));

}  // namespace lumaread::asr
