#pragma once

// SRT and WebVTT text: reading cues, writing clean SRT and WebVTT, and turning
// rolling automatic captions (each cue repeats the line before, 10 ms bridge
// cues between lines, inline word time stamps) into one cue per spoken line
// with its word timings. Pure functions over UTF-8 text, except ConvertToSRT,
// which decodes bytes first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace lumaread::subtitles {

// One cue as written: times as "HH:MM:SS,mmm" and in milliseconds, and its
// non-blank lines, trimmed, markup kept.
struct RawCue {
  std::string start, end;
  int64_t start_ms = 0, end_ms = 0;
  std::vector<std::string> lines;
};

// The cues of an SRT or WebVTT text: header, NOTE and STYLE blocks, cue
// identifiers, cue settings and cues without text are dropped; a timing line
// must be one of a block's first two lines.
std::vector<RawCue> ReadCues(std::string_view text);

// "00:01.5" -> "00:00:01,500"; nullopt when the text is not a time stamp.
std::optional<std::string> NormalizeVTTTime(std::string_view text);

// Clean SRT numbered from 1, text kept as written; "no subtitle cues" when
// none survives.
Result<std::string> NormalizeToSRT(std::string_view text);

// SRT text as WebVTT for a media element: the header, full stops in the
// times, a text that already is WebVTT with its line endings normalised.
std::string SrtToWebVTT(std::string_view text);

struct Word {
  std::string text;
  int64_t start_ms = 0, end_ms = 0;
};
struct TimedCue {
  int64_t start_ms = 0, end_ms = 0;
  std::string text;  // one line, no markup
  std::vector<Word> words;
};

// What a caption file looks like: its cues, cues whose first line repeats
// the previous cue's last line, cues of 50 ms or less, cues with inline word
// time stamps.
struct CaptionShape {
  size_t cues = 0, repeated = 0, flash = 0, timed = 0;
};
CaptionShape ShapeOf(const std::vector<RawCue>& cues);
// Rolling: most cues carry the previous line over, or carry word time stamps.
bool IsRolling(const CaptionShape& shape);

// Each spoken line once, in order, without bridge cues or markup; words timed
// from the inline stamps (a line without stamps shares its cue's time).
std::vector<TimedCue> MergeRolling(const std::vector<RawCue>& cues);

std::string FormatSRT(const std::vector<TimedCue>& cues);
// The word-cue file the player reads: [{"s":..,"e":..,"w":[{"t":..,"s":..,"e":..}]}].
std::string WordCuesJSON(const std::vector<TimedCue>& cues);

struct Converted {
  std::string srt;
  std::string words_json;  // only for rolling captions
  bool rolling = false;
  std::string encoding;
  CaptionShape before, after;
};
// Decodes a subtitle file's bytes and converts it to clean SRT, merging
// rolling captions. Fails with "undecodable text encoding" or "no subtitle
// cues".
Result<Converted> ConvertToSRT(std::string_view bytes);

// The word-timing file beside a track: "video.en.srt" -> "video.en.words.json"
// (so "video.en.whisper.srt" -> "video.en.whisper.words.json").
std::string WordsFileName(std::string_view srt_file_name);

}  // namespace lumaread::subtitles
