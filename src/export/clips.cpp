/*
 * Builds and runs the ffmpeg command that cuts one card's sound and, if asked, a still frame. The
 * cue's times are padded and clamped into a command line, which is run once and, if that fails
 * with a frame requested, once more for the sound alone. Success therefore promises the audio file
 * but not the frame, and callers have to look for the frame themselves.
 */
#include "export/clips.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/process.h"

namespace lumaread::exports {

namespace {

// Needs a value of zero or more, since a negative remainder would print its own minus sign; 2250
// gives "2.250".
std::string Seconds(int64_t ms) { return fmt::format("{}.{:03}", ms / 1000, ms % 1000); }

}  // namespace

std::vector<std::string> ClipArgs(const std::string& ffmpeg, const ClipRequest& r) {
  // A cue from 2500 to 4000 is cut from 2250 for 2.000 seconds, with its frame at 3250. The start
  // stops at zero, and a cue whose end lies before its start still gets at least 100 ms.
  const int64_t start = std::max<int64_t>(0, r.start_ms - kClipPaddingMs);
  const int64_t end = std::max(start + 100, r.end_ms + kClipPaddingMs);
  const int64_t mid = (r.start_ms + std::max(r.start_ms, r.end_ms)) / 2;
  // "--" keeps a media path from ever reading as an option.
  const std::string media = r.media.is_absolute() ? r.media.string() : ("./" + r.media.string());
  // ffmpeg applies options to the file that follows them, so -ss and -t must stand before -i to
  // seek and limit the input.
  std::vector<std::string> a = {ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                "-ss", Seconds(start), "-t", Seconds(end - start), "-i", media};
  // The frame's input is bounded too: without -t ffmpeg reads it to the end of the file.
  if (!r.frame_out.empty()) a.insert(a.end(), {"-ss", Seconds(std::max<int64_t>(0, mid)), "-t", "1", "-i", media});
  a.insert(a.end(), {"-map", "0:a:0", "-vn", "-ac", "1", "-ar", "44100", "-c:a", "libmp3lame", "-q:a", "6",
                     "-f", "mp3", r.audio_out.string()});
  if (!r.frame_out.empty()) {
    // The width is capped at 640 and never enlarged; -2 keeps the proportions with an even height,
    // so 1280x720 becomes 640x360. The inner quotes keep ffmpeg from reading the comma as the end
    // of the filter.
    a.insert(a.end(), {"-map", "1:v:0", "-frames:v", "1", "-vf", "scale='min(640,iw)':-2", "-q:v", "5",
                       "-f", "image2", "-c:v", "mjpeg", r.frame_out.string()});
  }
  return a;
}

Status CutClip(const Context::Ptr& ctx, const Tool& tool, const ClipRequest& r) {
  auto run = [&](const ClipRequest& req) -> Result<proc::Outcome> {
    proc::Options o;
    o.argv = ClipArgs(tool.ffmpeg, req);
    if (!tool.env.empty()) o.env = tool.env;
    o.combine_output = true;
    o.capture_limit = 64 * 1024;
    o.timeout = std::chrono::minutes(2);
    return proc::Run(ctx, o);
  };
  auto out = run(r);
  if (!out) return Wrap("clip", out.error());
  if (!out->Success() && !r.frame_out.empty()) {
    // No picture stream (an audio-only download): cut the sound alone.
    ClipRequest audio_only = r;
    audio_only.frame_out.clear();
    std::error_code ec;
    // A failed run may have left a partial frame, which callers would take for a good one.
    std::filesystem::remove(r.frame_out, ec);
    out = run(audio_only);
    if (!out) return Wrap("clip", out.error());
  }
  if (!out->Success() || !fs::IsRegularFile(r.audio_out)) {
    std::string text = out->out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    auto nl = text.rfind('\n');
    std::string last = nl == std::string::npos ? text : text.substr(nl + 1);
    return Fail("clip: ffmpeg " + proc::ExitError(*out).message() + (last.empty() ? "" : ": " + last));
  }
  return Ok();
}

}  // namespace lumaread::exports
