#pragma once

// From vocabulary entries to cards: which local video and subtitle line each
// word came from, the line's exact times and its translation, and the note's
// fields. Pure functions over the entries, the library's records and the
// subtitle files.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "export/apkg.h"
#include "library/records.h"
#include "subtitles/subtitles.h"

namespace lumaread::exports {

struct CardPlan {
  std::string key;  // normalizedWord
  std::string word;
  std::vector<std::string> meanings;
  std::string sentence;     // the line as found in the subtitles, else the saved sentence
  std::string translation;  // the matching line of the translation track, when one exists
  std::string video_title;
  std::string video_url;
  int64_t video_time_sec = 0;
  std::string video_id;     // the library video it came from, when found
  std::string media_path;   // the local video; empty when the library has none
  int64_t start_ms = -1;    // the line's times; -1 when no line was found
  int64_t end_ms = -1;
  std::string audio_name;   // media file names, set when a clip can be cut
  std::string frame_name;
};

struct FoundCue {
  int64_t start_ms = 0, end_ms = 0;
  std::string text;
  int score = 0;  // 3 same text, 2 one holds the other, 1 holds the word, 0 time only
};

// The line a word was saved from: near time_ms (the saved whole second) when
// known, preferring the line that holds the saved sentence, then the word;
// without a time only a line whose text matches.
std::optional<FoundCue> FindSentenceCue(const std::vector<subtitles::RawCue>& cues, std::optional<int64_t> time_ms,
                                        std::string_view sentence, std::string_view word);

// The library video an entry's videoUrl names (same source URL, or the same
// video-platform id in the URL).
const library::VideoItem* MatchVideo(std::string_view url, const std::vector<library::VideoItem>& videos);

// Reads a subtitle file's cues (UTF-8 SRT); empty on any failure.
using CueReader = std::function<std::vector<subtitles::RawCue>(const std::string& path)>;
std::vector<subtitles::RawCue> ReadCueFile(const std::string& path);

// Cards for the entries named by keys, in that order (every entry when keys is
// empty). Unknown keys are skipped. translation_lang picks the translation
// track ("" for none).
std::vector<CardPlan> PlanCards(const Json& vocabulary, const std::vector<std::string>& keys,
                                const std::vector<library::VideoItem>& videos, const std::string& translation_lang,
                                const CueReader& read_cues = ReadCueFile);

std::string HtmlEscape(std::string_view text);
// The sentence, escaped, with every case-insensitive occurrence of word in <b>.
std::string MarkWord(std::string_view sentence, std::string_view word);

// The note of a card; audio and picture fields only for the media that exist.
AnkiNote NoteFor(const CardPlan& card, bool has_audio, bool has_frame);

}  // namespace lumaread::exports
