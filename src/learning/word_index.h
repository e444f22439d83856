#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.h"
#include "library/records.h"

namespace lumaread::learning {

// The words of one English track: its distinct word keys with their counts, and each line
// (cue) as indices into them. Enough to compute what share the learner knows without the text.
struct WordIndex {
  std::vector<std::string> keys;
  std::vector<uint32_t> counts;
  std::vector<std::vector<uint32_t>> lines;

  bool operator==(const WordIndex&) const = default;
};

// A line as the player shows it: its times and cleaned text.
struct PlayerLine {
  int64_t startMs = 0;
  int64_t endMs = 0;
  std::string text;
};

// Cues as the player reads them: cleaned text, zero-length cues dropped, a cue repeating the one
// before within 0.25 s merged into it, in start order.
std::vector<PlayerLine> PlayerLines(std::string_view subtitleText);

// The same lines (WordIndex::lines[i] is PlayerLines(text)[i]), each cut into word keys.
WordIndex BuildWordIndex(std::string_view subtitleText);

// How much of a video the learner knows, the player's figures (features/learning/comprehension.ts).
struct Figures {
  int64_t tokens = 0;       // word tokens
  int64_t knownTokens = 0;  // tokens whose key is in `known` (known or ignored words)
  int64_t unknownWords = 0;  // distinct keys not known
  int64_t iPlusOneLines = 0;  // lines with exactly one unknown token
  int64_t dueWords = 0;       // distinct keys in `due`
};

using KeySet = std::unordered_set<std::string_view>;
Figures ComputeFigures(const WordIndex& index, const KeySet& known, const KeySet& due);

// The English track the player opens: the one the learner chose there (its file name), else a
// generated one, else the first English one.
const library::SubtitleTrack* PlayerTrack(const library::VideoItem& video, std::string_view chosen = {});

// The index file kept in a video's folder.
inline constexpr std::string_view kIndexFileName = ".word-index.txt";

// The cached index of a track, valid while the track's name, size and modification time match;
// std::nullopt when missing, stale or unreadable.
std::optional<WordIndex> ReadCachedIndex(const std::filesystem::path& file, std::string_view stamp);
std::string FormatCachedIndex(const WordIndex& index, std::string_view stamp);

// Per-video indexes kept in memory and in each video's folder, rebuilt when the English track
// changes. Thread-safe.
class LibraryWords {
 public:
  struct Entry {
    std::string videoId;
    std::shared_ptr<const WordIndex> index;  // null for a video without an English track
  };
  // `chosen`: the track file name the learner chose in the player, per video id.
  using Choices = std::unordered_map<std::string, std::string>;
  std::vector<Entry> Indexes(const std::vector<library::VideoItem>& videos, const Choices& chosen = {});

  // Where the learner met a word elsewhere in the library: the first line holding any of `keys`
  // in each video but `exclude`, in the order of `videos`, at most `limit` of them.
  struct Meeting {
    std::string videoId;
    std::string title;
    PlayerLine line;
    int64_t count = 0;  // tokens of the word in the video's track
  };
  std::vector<Meeting> FindWord(const std::vector<library::VideoItem>& videos, const std::vector<std::string>& keys,
                                std::string_view exclude, size_t limit, const Choices& chosen = {});

 private:
  std::shared_ptr<const WordIndex> indexOf(const library::VideoItem& video, std::string_view chosen);
  struct Cached {
    std::string stamp;
    std::shared_ptr<const WordIndex> index;
  };
  std::mutex mu_;
  std::unordered_map<std::string, Cached> cache_;
};

}  // namespace lumaread::learning
