/*
 * Finds quiet places to cut a recording and copies the sample ranges between them into separate
 * WAV files. ReadWavData locates the samples, FrameEnergies turns them into one loudness figure
 * per frame, PlanPieces picks cuts from those figures alone, and WriteWavPiece copies one planned
 * range. The WavData from the first step must describe the same file in the later ones. Times
 * become byte offsets at a fixed 32 bytes per millisecond, which is why other sample formats are
 * refused at the start.
 */
#include "asr/pieces.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>

namespace lumaread::asr {

namespace {

namespace stdfs = std::filesystem;

uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}

}  // namespace

std::vector<AudioPiece> PlanPieces(const std::vector<float>& energy, const PiecePlan& plan) {
  const int64_t n = static_cast<int64_t>(energy.size());
  const int64_t total_ms = n * kFrameMs;
  if (total_ms < plan.single_below_ms) return {{0, total_ms}};

  // Mean loudness of the quiet_ms stretch centred on each frame.
  std::vector<double> prefix(energy.size() + 1, 0);
  // prefix[i] is the sum of the first i frames, so the mean of any window takes one subtraction
  // instead of a loop.
  for (size_t i = 0; i < energy.size(); ++i) prefix[i + 1] = prefix[i] + energy[i];
  // The default 400 ms gives 20 frames on each side; the minimum of 1 keeps the window from being
  // empty.
  const int64_t half = std::max<int64_t>(1, plan.quiet_ms / kFrameMs / 2);
  auto quietness = [&](int64_t i) {
    int64_t a = std::max<int64_t>(0, i - half), b = std::min(n, i + half);
    return (prefix[b] - prefix[a]) / static_cast<double>(std::max<int64_t>(1, b - a));
  };

  std::vector<AudioPiece> pieces;
  int64_t pos = 0;  // frames
  bool first = true;
  for (;;) {
    const int64_t target = (first ? plan.first_ms : plan.target_ms) / kFrameMs;
    const int64_t slack = (first ? plan.first_slack_ms : plan.slack_ms) / kFrameMs;
    const int64_t rest = n - pos;
    // The last piece may be as long as target plus slack, 75 s by default, so a small remainder is
    // not cut off on its own.
    if (rest <= target + slack) break;
    // A cut leaves at least a short piece behind it; a rest too short for two
    // full pieces is halved.
    int64_t mark = pos + target;
    // With the defaults, a rest of 80 s leaves 20 s after the target, less than the 45 s wanted,
    // so the mark moves to 40 s.
    if (rest - target < target - slack) mark = pos + rest / 2;
    // The bounds keep a cut strictly inside what is left, so neither side of it is empty.
    const int64_t lo = std::max(pos + 1, mark - slack);
    const int64_t hi = std::min(n - 1, mark + slack);
    // The quietest level in the window, with room for the noise of lossy
    // audio (a quarter more, or -80 dB), the frame at that level nearest the
    // mark, and the middle of its quiet run.
    double quietest = quietness(lo);
    for (int64_t i = lo + 1; i <= hi; ++i) quietest = std::min(quietest, quietness(i));
    const double level = quietest * 1.25 + 1e-8;
    int64_t best = -1;
    for (int64_t i = lo; i <= hi; ++i) {
      if (quietness(i) <= level && (best < 0 || std::llabs(i - mark) < std::llabs(best - mark))) best = i;
    }
    // The run stops at the window's edges. Silence from 33 to 34 s has fully quiet windows at
    // frames 3320 to 3380, so the cut is frame 3350, or 33500 ms. Under steady sound the run is
    // the whole window and its middle is the mark.
    int64_t from = best, to = best;
    while (from > lo && quietness(from - 1) <= level) --from;
    while (to < hi && quietness(to + 1) <= level) ++to;
    best = (from + to) / 2;
    pieces.push_back({pos * kFrameMs, best * kFrameMs});
    pos = best;
    first = false;
  }
  pieces.push_back({pos * kFrameMs, total_ms});
  return pieces;
}

Result<WavData> ReadWavData(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("open " + path.filename().string());
  std::error_code ec;
  const int64_t size = static_cast<int64_t>(stdfs::file_size(path, ec));
  if (ec) return Fail("size of " + path.filename().string());
  unsigned char head[12];
  if (!in.read(reinterpret_cast<char*>(head), 12) || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0) {
    return Fail("not a WAV file");
  }
  bool format_ok = false;
  int64_t at = 12;
  while (at + 8 <= size) {
    unsigned char chunk[8];
    in.seekg(at);
    if (!in.read(reinterpret_cast<char*>(chunk), 8)) break;
    const int64_t len = le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      unsigned char fmt[16];
      if (len < 16 || !in.read(reinterpret_cast<char*>(fmt), 16)) return Fail("bad WAV format chunk");
      const uint16_t tag = le16(fmt);
      // Tag 1 is plain PCM and 0xFFFE the extensible form of the header.
      format_ok = (tag == 1 || tag == 0xFFFE) && le16(fmt + 2) == 1 && le32(fmt + 4) == 16000 &&
                  le16(fmt + 14) == 16;
      if (!format_ok) return Fail("WAV is not 16 kHz mono 16-bit PCM");
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!format_ok) return Fail("WAV data before its format");
      WavData d;
      d.offset = at + 8;
      // A writer that could not seek back leaves the size unset.
      d.bytes = (len == 0 || len == 0xFFFFFFFF || d.offset + len > size) ? size - d.offset : len;
      // A trailing odd byte is half a sample and is left out.
      d.bytes -= d.bytes % 2;
      return d;
    }
    // RIFF pads odd chunks to an even length: a 5-byte chunk at offset 12 puts the next one at 12
    // + 8 + 5 + 1 = 26.
    at += 8 + len + (len & 1);
  }
  return Fail("WAV without samples");
}

Result<std::vector<float>> FrameEnergies(const stdfs::path& path, const WavData& wav) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("open " + path.filename().string());
  in.seekg(wav.offset);
  constexpr int64_t kFrameBytes = kFrameMs * kWavBytesPerMs;
  std::vector<float> out;
  out.reserve(static_cast<size_t>(wav.bytes / kFrameBytes + 1));
  // A block is 1000 whole frames, 320,000 bytes or 10 s of sound.
  std::vector<char> block(kFrameBytes * 1000);
  int64_t left = wav.bytes;
  double sum = 0;
  int64_t in_frame = 0;  // samples
  while (left > 0) {
    const int64_t want = std::min<int64_t>(left, static_cast<int64_t>(block.size()));
    if (!in.read(block.data(), want)) return Fail("read " + path.filename().string());
    left -= want;
    const auto* p = reinterpret_cast<const unsigned char*>(block.data());
    for (int64_t i = 0; i + 1 < want; i += 2) {
      const double s = static_cast<int16_t>(le16(p + i)) / 32768.0;
      sum += s * s;
      if (++in_frame == kFrameBytes / 2) {
        out.push_back(static_cast<float>(sum / static_cast<double>(in_frame)));
        sum = 0;
        in_frame = 0;
      }
    }
  }
  // A short last frame is averaged over its own sample count, so it does not look quieter than it
  // is.
  if (in_frame > 0) out.push_back(static_cast<float>(sum / static_cast<double>(in_frame)));
  return out;
}

lumaread::Status WriteWavPiece(const stdfs::path& source, const WavData& wav, const AudioPiece& piece,
                               const stdfs::path& dest) {
  // The plan counts a partial last frame as a full 10 ms, so its end can lie past the samples;
  // clamping brings it back.
  const int64_t from = std::clamp<int64_t>(piece.StartMs * kWavBytesPerMs, 0, wav.bytes);
  const int64_t to = std::clamp<int64_t>(piece.EndMs * kWavBytesPerMs, from, wav.bytes);
  std::ifstream in(source, std::ios::binary);
  if (!in) return Fail("open " + source.filename().string());
  std::ofstream out(dest, std::ios::binary | std::ios::trunc);
  if (!out) return Fail("create " + dest.filename().string());
  const uint32_t bytes = static_cast<uint32_t>(to - from);
  std::string head = "RIFF";
  // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of format chunk and 8 of data
  // header make 36, plus the samples.
  put32(head, 36 + bytes);
  head += "WAVEfmt ";
  put32(head, 16);
  put16(head, 1);          // PCM
  put16(head, 1);          // mono
  put32(head, 16000);      // samples per second
  put32(head, 32000);      // bytes per second
  put16(head, 2);          // bytes per sample
  put16(head, 16);         // bits per sample
  head += "data";
  put32(head, bytes);
  out.write(head.data(), static_cast<std::streamsize>(head.size()));
  in.seekg(wav.offset + from);
  std::array<char, 1 << 16> buf;
  int64_t left = to - from;
  while (left > 0) {
    const int64_t want = std::min<int64_t>(left, static_cast<int64_t>(buf.size()));
    if (!in.read(buf.data(), want)) return Fail("read " + source.filename().string());
    out.write(buf.data(), want);
    left -= want;
  }
  // Closing flushes the buffer, so the check after it also catches a write that failed late;
  // earlier failures stay set on the stream.
  out.close();
  if (!out) return Fail("write " + dest.filename().string());
  return Ok();
}

}  // namespace lumaread::asr
