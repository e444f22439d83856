#pragma once

// Cue segmentation of the speech program's output: readable subtitle cues from
// its token JSON (with word timings for the player) or from its own SRT.
// Pure functions: no files, no state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumaread::asr {

struct WordSegmentation {
  std::string srt;
  std::string wordsJSON;  // the word-cue file; empty when it could not be encoded
  bool ok = false;        // false: unparsable JSON or no words (both strings empty)
};

// Rebuilds words from the tokens of the speech program's full JSON output and
// groups them into cues by pauses, sentence ends, clauses and length.
WordSegmentation SegmentWhisperJSONWithWords(std::string_view json);

// Splits long cues of an SRT text at sentence and clause boundaries; a text
// without any cue comes back unchanged.
std::string SmartSegmentSRT(std::string_view srt);

// Building blocks, exposed for tests.
struct timedWord {
  std::string Text;
  int64_t StartMs = 0;
  int64_t EndMs = 0;
  bool operator==(const timedWord&) const = default;
};

// Phase one alone: the words of the speech program's JSON with their times,
// before any repair; nothing when the document is unreadable.
std::optional<std::vector<timedWord>> WordsFromWhisperJSON(std::string_view json);
// The phases after it: word times repaired, cues grouped, SRT and word cues.
// Words of several pieces of one recording, shifted onto one timeline, give
// the cues one reading of the whole would.
WordSegmentation SegmentTimedWords(std::vector<timedWord> words);

struct srtCue {
  int64_t StartMs = 0;
  int64_t EndMs = 0;
  std::string Text;
  bool operator==(const srtCue&) const = default;
};

std::vector<srtCue> parseSRT(std::string_view srt);
std::vector<srtCue> splitCueIfLong(int64_t startMs, int64_t endMs, std::string_view text);
std::vector<std::string> splitBySentencePunct(std::string_view text);
std::vector<std::string> splitByClausesOrLength(std::string_view text, size_t maxLen);
std::string formatSRT(const std::vector<srtCue>& cues);
int64_t toMillis(int64_t h, int64_t m, int64_t s, int64_t ms);
std::string formatSRTTimeMs(int64_t ms);
inline std::string formatMillis(int64_t ms) { return formatSRTTimeMs(ms); }
std::string collapseSpaces(std::string_view text);

}  // namespace lumaread::asr
