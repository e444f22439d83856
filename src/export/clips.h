#pragma once

// Cutting the moment of a card out of a local video: the sentence's audio as
// a small MP3 and one still frame as JPEG, in one ffmpeg run.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace lumaread::exports {

inline constexpr int64_t kClipPaddingMs = 250;

struct ClipRequest {
  std::filesystem::path media;
  int64_t start_ms = 0;  // the cue's times; padding is added here
  int64_t end_ms = 0;
  std::filesystem::path audio_out;  // .mp3
  std::filesystem::path frame_out;  // .jpg; empty for no frame
};

struct Tool {
  std::string ffmpeg;
  std::vector<std::string> env;  // the toolchain's child environment
};

// The argument list of the cut (also what the benchmark runs by hand).
std::vector<std::string> ClipArgs(const std::string& ffmpeg, const ClipRequest& r);

// Runs the cut; a media file without a picture gets the audio only (the
// frame is then absent). Fails with ffmpeg's last error line.
Status CutClip(const Context::Ptr& ctx, const Tool& tool, const ClipRequest& r);

}  // namespace lumaread::exports
