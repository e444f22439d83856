#pragma once

// A long recording is recognised in pieces so that its first cues come soon:
// the extracted audio (16 kHz mono 16-bit PCM WAV) is cut at its quietest
// stretch near each mark. Cutting the WAV itself needs no extra program and
// works with or without the voice-activity model, on speech, music or noise.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/error.h"

namespace lumaread::asr {

// A stretch of the recording, in milliseconds from its start.
struct AudioPiece {
  int64_t StartMs = 0;
  int64_t EndMs = 0;
  bool operator==(const AudioPiece&) const = default;
};

struct PiecePlan {
  int64_t single_below_ms = 120000;  // shorter recordings stay whole
  int64_t first_ms = 30000;          // the first piece is short: its cues come first
  int64_t first_slack_ms = 10000;
  int64_t target_ms = 60000;         // the pieces after it
  int64_t slack_ms = 15000;          // a cut lies within its mark ± slack
  int64_t quiet_ms = 400;            // the stretch whose loudness a cut is judged by
};

inline constexpr int64_t kFrameMs = 10;

// Pieces covering the whole recording, in order, from the loudness (mean
// square) of each 10 ms frame: each cut is the middle of the quietest stretch
// in its window, the one nearest the mark among equals.
std::vector<AudioPiece> PlanPieces(const std::vector<float>& frame_energy, const PiecePlan& plan = {});

// Where the samples of a 16 kHz mono 16-bit WAV file lie.
struct WavData {
  int64_t offset = 0;  // of the first sample, in bytes
  int64_t bytes = 0;
  int64_t DurationMs() const { return bytes / 32; }
};
inline constexpr int64_t kWavBytesPerMs = 32;

Result<WavData> ReadWavData(const std::filesystem::path& path);
// The loudness of each 10 ms frame, read in blocks (an hour is 1.4 MB of
// figures, never the 115 MB of samples at once).
Result<std::vector<float>> FrameEnergies(const std::filesystem::path& path, const WavData& wav);
// Writes the piece's samples as a WAV file of the same format.
lumaread::Status WriteWavPiece(const std::filesystem::path& source, const WavData& wav,
                               const AudioPiece& piece, const std::filesystem::path& dest);

}  // namespace lumaread::asr
