#pragma once

// A small Whisper model with random weights in the ggml file format that
// whisper-cli loads: magic, hyper-parameters, mel filters, vocabulary, then
// each tensor (dimensions, name, float32 data). Its shape is the "tiny"
// family's (4 encoder and 4 decoder layers, 6 heads, 1500 audio positions,
// multilingual vocabulary) with a much narrower state, so it loads in a
// blink, runs in seconds, and accepts the "tiny" alignment-heads preset.
// Whatever it hears, it writes the made-up word "nmb" once per 30-second
// window, the same on every run.

#include <cstdint>
#include <filesystem>
#include <string>

namespace lumaread::asr::testing {

struct RandomModelOptions {
  uint32_t seed = 1;
  int32_t n_state = 96;  // 6 heads of 16
  // Cut the file after this many bytes (a truncated download); 0 keeps it whole.
  int64_t truncate_at = 0;
};

// Writes the model; returns false (with errno set) when the file cannot be written.
bool WriteRandomWhisperModel(const std::filesystem::path& path, const RandomModelOptions& options = {});

// A voice-activity model in the speech program's format whose weights are set
// by hand, not trained: it calls a stretch speech when it is loud between
// 125 Hz and 2.5 kHz, and silence when it is quiet.
bool WriteLoudnessVadModel(const std::filesystem::path& path);

}  // namespace lumaread::asr::testing
