#include "asr/pieces.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace lumaread::asr {
namespace {

namespace stdfs = std::filesystem;

// Loudness frames of a recording of `seconds` at level `loud`, with the
// stretches [from, to) (seconds) silent.
std::vector<float> Frames(double seconds, std::vector<std::pair<double, double>> quiet, float loud = 0.1f) {
  std::vector<float> f(static_cast<size_t>(seconds * 100), loud);
  for (auto [from, to] : quiet) {
    for (size_t i = static_cast<size_t>(from * 100); i < static_cast<size_t>(to * 100) && i < f.size(); ++i) f[i] = 0;
  }
  return f;
}

void ExpectCovers(const std::vector<AudioPiece>& pieces, int64_t total_ms) {
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces.front().StartMs, 0);
  EXPECT_EQ(pieces.back().EndMs, total_ms);
  for (size_t i = 1; i < pieces.size(); ++i) EXPECT_EQ(pieces[i].StartMs, pieces[i - 1].EndMs);
  for (const auto& p : pieces) EXPECT_GT(p.EndMs, p.StartMs);
}

TEST(PlanPieces, CutsInTheQuietNearEachMark) {
  struct Case {
    const char* name;
    std::vector<float> frames;
    std::vector<int64_t> want_cuts;  // ms
  };
  const Case cases[] = {
      {"short recording stays whole", Frames(119, {{30, 31}}), {}},
      // Silences at 33-34 s, 90-91 s (and 150-151 s, too near the end to cut at).
      {"each cut in the middle of its silence", Frames(160, {{33, 34}, {90, 91}}), {33500, 90500}},
      // No silence at all: the cut falls on the marks (first 30 s, then a minute).
      {"steady sound is cut on the marks", Frames(200, {}), {30000, 90000, 150000}},
      // Of two equal silences the one nearer the mark.
      {"nearest of equals", Frames(150, {{24, 25}, {31, 32}}), {31500, 91500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pieces = PlanPieces(c.frames);
    ExpectCovers(pieces, static_cast<int64_t>(c.frames.size()) * 10);
    std::vector<int64_t> cuts;
    for (size_t i = 1; i < pieces.size(); ++i) cuts.push_back(pieces[i].StartMs);
    EXPECT_EQ(cuts, c.want_cuts);
  }
}

TEST(PlanPieces, LongRecordingsGetMinuteLongPieces) {
  std::vector<std::pair<double, double>> pauses;  // half a second every 47 s
  for (int s = 50; s < 3600; s += 47) pauses.push_back({s, s + 0.5});
  auto frames = Frames(3600, pauses);
  auto pieces = PlanPieces(frames);
  ExpectCovers(pieces, 3600000);
  EXPECT_GE(pieces.size(), 50u);
  EXPECT_LE(pieces.size(), 80u);
  EXPECT_LE(pieces.front().EndMs, 40000);
  for (size_t i = 1; i < pieces.size(); ++i) {
    EXPECT_GE(pieces[i].EndMs - pieces[i].StartMs, 22500) << i;
    EXPECT_LE(pieces[i].EndMs - pieces[i].StartMs, 90000) << i;
  }
}

TEST(WavPieces, ReadsTheSamplesAndWritesAPieceOfThem) {
  lumaread::testing::TempDir tmp;
  // 16 kHz mono 16-bit, with a LIST chunk before the samples as ffmpeg writes:
  // 50 ms of silence, then 50 ms at a constant level.
  std::string samples(50 * 32, '\0');
  for (int i = 0; i < 50 * 16; ++i) samples += std::string("\x00\x40", 2);  // 0x4000 = 0.5
  auto le = [](uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return s;
  };
  std::string wav = "RIFF" + le(4 + 26 + 8 + 16 + 8 + static_cast<uint32_t>(samples.size()), 4) + "WAVE" +
                    "LIST" + le(5, 4) + "INFOx" + std::string(1, '\0') + "fmt " + le(16, 4) + le(1, 2) +
                    le(1, 2) + le(16000, 4) + le(32000, 4) + le(2, 2) + le(16, 2) + "data" +
                    le(static_cast<uint32_t>(samples.size()), 4) + samples;
  const stdfs::path src = tmp / "audio.wav";
  std::ofstream(src, std::ios::binary) << wav;

  auto data = ReadWavData(src);
  ASSERT_TRUE(data) << data.error().message();
  EXPECT_EQ(data->DurationMs(), 100);
  auto energy = FrameEnergies(src, *data);
  ASSERT_TRUE(energy);
  ASSERT_EQ(energy->size(), 10u);
  EXPECT_EQ((*energy)[0], 0.0f);
  EXPECT_FLOAT_EQ((*energy)[9], 0.25f);

  const stdfs::path piece = tmp / "piece.wav";
  ASSERT_TRUE(WriteWavPiece(src, *data, {40, 70}, piece));
  auto back = ReadWavData(piece);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->DurationMs(), 30);
  std::string bytes = lumaread::testing::ReadAll(piece);
  EXPECT_EQ(bytes.substr(static_cast<size_t>(back->offset)), samples.substr(40 * 32, 30 * 32));

  // Not the format the cutter reads: the run goes in one piece instead.
  std::ofstream(tmp / "stereo.wav", std::ios::binary) << wav.replace(wav.find("fmt ") + 10, 2, le(2, 2));
  EXPECT_FALSE(ReadWavData(tmp / "stereo.wav"));
  std::ofstream(tmp / "text.wav") << "hello";
  EXPECT_FALSE(ReadWavData(tmp / "text.wav"));
}

}  // namespace
}  // namespace lumaread::asr
