/*
 * Indexes the words of each video's subtitle track and answers questions from those indexes.
 * PlayerLines turns a track into cleaned, merged and sorted cues, and BuildWordIndex numbers their
 * distinct keys and stores each cue as a list of those numbers. LibraryWords::indexOf looks for an
 * index in memory, then in a file in the video's folder, and only then builds one; a stamp of the
 * track file decides whether a kept index still holds. FindWord relies on the index having one
 * line per cue in PlayerLines order, so changes to how cues are cut must keep the two in step.
 */
#include "learning/word_index.h"

#include <glib.h>

#include <algorithm>
#include <charconv>

#include "core/fs.h"
#include "core/log.h"
#include "learning/tokens.h"
#include "subtitles/subtitles.h"

namespace lumaread::learning {

namespace stdfs = std::filesystem;

namespace {

// The longest pause between two cues of equal text that are still joined into one.
constexpr int64_t kMergeGapMs = 250;
// 64 MiB, applied to subtitle tracks and to cached index files alike.
constexpr int64_t kMaxTrackBytes = 64 << 20;
// First line of a cached index. Files with any other first line are rejected and rebuilt, so
// change it whenever the format, or the way cues and keys are derived, changes; the stamp only
// notices changes to the track.
constexpr std::string_view kMagic = "lumaread-word-index 1";

bool HasLetter(std::string_view key) {
  for (unsigned char c : key) {
    if (c >= 0x80) return true;  // a non-ASCII key starts with a Latin letter
    if (g_ascii_isalpha(static_cast<char>(c))) return true;
  }
  return false;
}

bool IsWhisper(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
  return lower.find("whisper") != std::string::npos;
}

// A track without a language counts as English. Otherwise only the first two letters matter, in
// either case, so "en", "EN-us" and "eng" all pass.
bool IsEnglish(const library::SubtitleTrack& t) {
  if (t.Language.empty()) return true;
  return t.Language.size() >= 2 && g_ascii_tolower(t.Language[0]) == 'e' && g_ascii_tolower(t.Language[1]) == 'n';
}

// Identifies a track's content by file name, size and modification time without reading it. The
// name is included because a different track may be chosen for the same video. Empty when the file
// cannot be examined, which indexOf treats as no index.
std::string StampOf(const library::SubtitleTrack& track) {
  std::error_code ec;
  auto size = stdfs::file_size(track.Path, ec);
  if (ec) return "";
  auto time = stdfs::last_write_time(track.Path, ec);
  if (ec) return "";
  return track.FileName + "\t" + std::to_string(size) + "\t" +
         std::to_string(time.time_since_epoch().count());
}

}  // namespace

std::vector<PlayerLine> PlayerLines(std::string_view subtitleText) {
  std::vector<PlayerLine> cues;
  for (auto& raw : subtitles::ReadCues(subtitleText)) {
    if (raw.end_ms <= raw.start_ms) continue;
    std::string joined;
    for (auto& l : raw.lines) {
      if (!joined.empty()) joined.push_back(' ');
      joined += l;
    }
    std::string body = CleanCueText(joined);
    if (body.empty()) continue;
    // Only the cue kept just before, in file order, is compared. "Hi" at 1000-2000 and again at
    // 2200-3000 has a gap of 200, so it becomes one cue at 1000-3000. Overlapping repeats have a
    // negative gap and merge too.
    if (!cues.empty() && cues.back().text == body && raw.start_ms - cues.back().endMs <= kMergeGapMs) {
      // A repeat that lies inside the earlier cue must not shorten it.
      cues.back().endMs = std::max(cues.back().endMs, raw.end_ms);
      continue;
    }
    cues.push_back({raw.start_ms, raw.end_ms, std::move(body)});
  }
  // Stable, so cues with the same start keep their file order and a line number means the same cue
  // on every read of the track.
  std::stable_sort(cues.begin(), cues.end(),
                   [](const PlayerLine& a, const PlayerLine& b) { return a.startMs < b.startMs; });
  return cues;
}

// Keys are numbered by first appearance. A single cue "the cat the" gives keys {the, cat}, counts
// {2, 1} and the line {0, 1, 0}.
WordIndex BuildWordIndex(std::string_view subtitleText) {
  const std::vector<PlayerLine> cues = PlayerLines(subtitleText);
  WordIndex index;
  std::unordered_map<std::string, uint32_t> at;
  for (auto& cue : cues) {
    std::vector<uint32_t> line;
    for (auto& key : WordKeys(cue.text)) {
      if (!HasLetter(key)) continue;
      // The proposed number is the key's position once it is pushed below, which keeps keys,
      // counts and the map in step.
      auto [it, added] = at.try_emplace(key, static_cast<uint32_t>(index.keys.size()));
      if (added) {
        index.keys.push_back(key);
        index.counts.push_back(0);
      }
      index.counts[it->second]++;
      line.push_back(it->second);
    }
    // Cues without any word are stored as empty lines, because line numbers must match
    // PlayerLines.
    index.lines.push_back(std::move(line));
  }
  return index;
}

// Tokens are counted by occurrence, unknown and due words once per distinct key. With counts {the:
// 2, cat: 1} and only "the" known, tokens is 3, knownTokens 2 and unknownWords 1.
Figures ComputeFigures(const WordIndex& index, const KeySet& known, const KeySet& due) {
  Figures f;
  std::vector<char> isKnown(index.keys.size());
  for (size_t i = 0; i < index.keys.size(); i++) {
    const std::string_view key = index.keys[i];
    isKnown[i] = known.contains(key) ? 1 : 0;
    const int64_t count = index.counts[i];
    f.tokens += count;
    if (isKnown[i]) f.knownTokens += count;
    else f.unknownWords++;
    if (due.contains(key)) f.dueWords++;
  }
  for (const auto& line : index.lines) {
    int unknown = 0;
    for (uint32_t k : line) {
      // Occurrences are counted, not distinct keys, and the scan stops at the second unknown one
      // since the line can no longer qualify.
      if (!isKnown[k] && ++unknown > 1) break;
    }
    if (unknown == 1) f.iPlusOneLines++;
  }
  return f;
}

// Picks in order: the chosen file if it is an English track, the first English track with
// "whisper" in its name, then the first English track. A choice that matches nothing falls through
// to the other rules. The pointer refers into video.Subtitles and lasts only as long as that list;
// null means there is no English track.
const library::SubtitleTrack* PlayerTrack(const library::VideoItem& video, std::string_view chosen) {
  if (!chosen.empty()) {
    for (const auto& t : video.Subtitles) {
      if (IsEnglish(t) && t.FileName == chosen) return &t;
    }
  }
  const library::SubtitleTrack* first = nullptr;
  for (const auto& t : video.Subtitles) {
    if (!IsEnglish(t)) continue;
    if (IsWhisper(t.FileName)) return &t;
    if (first == nullptr) first = &t;
  }
  return first;
}

// Format: the magic line, the stamp line, the key count, one key a line, then one line per cue
// of space-separated key indices. Keys never hold white space.
std::string FormatCachedIndex(const WordIndex& index, std::string_view stamp) {
  // Counts are not written, since the reader can recover them from the lines.
  std::string out;
  out.reserve(index.keys.size() * 10 + index.lines.size() * 30);
  out.append(kMagic).append("\n").append(stamp).append("\n");
  out.append(std::to_string(index.keys.size())).append("\n");
  for (size_t i = 0; i < index.keys.size(); i++) out.append(index.keys[i]).append("\n");
  for (const auto& line : index.lines) {
    for (size_t i = 0; i < line.size(); i++) {
      if (i) out.push_back(' ');
      out.append(std::to_string(line[i]));
    }
    out.push_back('\n');
  }
  return out;
}

// Returns an index only if the whole file parses and its stamp matches. Any mismatch gives
// std::nullopt, and indexOf then builds the index from the track.
std::optional<WordIndex> ReadCachedIndex(const stdfs::path& file, std::string_view stamp) {
  auto text = fs::ReadFile(file, kMaxTrackBytes);
  if (!text) return std::nullopt;
  std::string_view s = *text;
  auto nextLine = [&s](std::string_view& line) {
    if (s.empty()) return false;
    size_t nl = s.find('\n');
    if (nl == std::string_view::npos) return false;  // every line ends with one: a cut file fails
    line = s.substr(0, nl);
    s.remove_prefix(nl + 1);
    return true;
  };
  std::string_view line;
  if (!nextLine(line) || line != kMagic) return std::nullopt;
  if (!nextLine(line) || line != stamp) return std::nullopt;
  size_t count = 0;
  if (!nextLine(line)) return std::nullopt;
  auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), count);
  // The number must fill the line, and each key takes at least one byte of what remains, so a
  // larger count marks a damaged file before memory is reserved for it.
  if (ec != std::errc() || p != line.data() + line.size() || count > s.size()) return std::nullopt;
  WordIndex index;
  index.keys.reserve(count);
  for (size_t i = 0; i < count; i++) {
    if (!nextLine(line) || line.empty()) return std::nullopt;
    index.keys.emplace_back(line);
  }
  index.counts.assign(count, 0);
  // An empty line is valid here and restores a cue without words, whereas an empty key above is
  // refused.
  while (nextLine(line)) {
    std::vector<uint32_t> ids;
    const char* at = line.data();
    const char* end = at + line.size();
    while (at < end) {
      uint32_t id = 0;
      auto [q, e] = std::from_chars(at, end, id);
      // Later code indexes keys and counts with these numbers unchecked, so an out-of-range one
      // rejects the file.
      if (e != std::errc() || id >= count) return std::nullopt;
      ids.push_back(id);
      index.counts[id]++;
      at = q;
      if (at < end && *at == ' ') at++;
      else if (at < end) return std::nullopt;
    }
    index.lines.push_back(std::move(ids));
  }
  // Text left over has no closing newline, so the last line was cut.
  if (!s.empty()) return std::nullopt;
  return index;
}

// Null when there is no usable track or it cannot be read. The lock covers only the map accesses,
// not the file work, so two threads may build the same index at once; the later one replaces the
// entry, and the shared pointer keeps the earlier one alive for its holder.
std::shared_ptr<const WordIndex> LibraryWords::indexOf(const library::VideoItem& video, std::string_view chosen) {
  const auto* track = PlayerTrack(video, chosen);
  if (track == nullptr || track->Path.empty()) return nullptr;
  const std::string stamp = StampOf(*track);
  if (stamp.empty()) return nullptr;
  {
    std::lock_guard lock(mu_);
    auto it = cache_.find(video.VideoID);
    if (it != cache_.end() && it->second.stamp == stamp) return it->second.index;
  }
  const stdfs::path file = stdfs::path(video.FolderPath) / kIndexFileName;
  std::shared_ptr<const WordIndex> index;
  if (!video.FolderPath.empty()) {
    if (auto cached = ReadCachedIndex(file, stamp)) index = std::make_shared<WordIndex>(std::move(*cached));
  }
  if (index == nullptr) {
    auto text = fs::ReadFile(track->Path, kMaxTrackBytes);
    if (!text) return nullptr;
    auto built = std::make_shared<WordIndex>(BuildWordIndex(*text));
    if (!video.FolderPath.empty()) {
      // A failed write is only logged: the built index is still used and kept in memory.
      auto wrote = fs::WriteFileAtomic(file, FormatCachedIndex(*built, stamp));
      if (!wrote) log::Warnf("word index of {} not kept: {}", video.VideoID, wrote.error().message());
    }
    index = std::move(built);
  }
  std::lock_guard lock(mu_);
  cache_[video.VideoID] = {stamp, index};
  return index;
}

// Gives at most one meeting per video, in the order of the videos: the first cue holding any of
// the keys, with the occurrences of all the keys summed over the whole track. Videos without an
// index or a match are skipped and do not count towards the limit.
std::vector<LibraryWords::Meeting> LibraryWords::FindWord(const std::vector<library::VideoItem>& videos,
                                                         const std::vector<std::string>& keys,
                                                         std::string_view exclude, size_t limit,
                                                         const Choices& chosen) {
  std::vector<Meeting> out;
  if (keys.empty() || limit == 0) return out;
  for (const auto& v : videos) {
    if (out.size() >= limit) break;
    if (v.VideoID == exclude) continue;
    auto c = chosen.find(v.VideoID);
    const std::string_view choice = c == chosen.end() ? std::string_view() : std::string_view(c->second);
    auto index = indexOf(v, choice);
    if (!index) continue;
    // A linear pass over the keys: cheaper than a map built per video for one question.
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < index->keys.size(); i++) {
      if (std::find(keys.begin(), keys.end(), index->keys[i]) != keys.end()) ids.push_back(i);
    }
    if (ids.empty()) continue;
    int64_t count = 0;
    for (uint32_t id : ids) count += index->counts[id];
    // lines.size() stands for "not found"; the outer loop's condition also uses it to stop after
    // the first match.
    size_t at = index->lines.size();
    for (size_t l = 0; l < index->lines.size() && at == index->lines.size(); l++) {
      for (uint32_t k : index->lines[l]) {
        if (std::find(ids.begin(), ids.end(), k) != ids.end()) {
          at = l;
          break;
        }
      }
    }
    if (at == index->lines.size()) continue;
    // Only the matches need the line's time and text: read their track again.
    const auto* track = PlayerTrack(v, choice);
    if (track == nullptr) continue;
    auto text = fs::ReadFile(track->Path, kMaxTrackBytes);
    if (!text) continue;
    auto lines = PlayerLines(*text);
    if (lines.size() != index->lines.size()) continue;  // the track changed since it was indexed
    out.push_back({v.VideoID, v.Title, std::move(lines[at]), count});
  }
  return out;
}

// Returns one entry per video in the same order, with a null index where none could be had. Pass
// the whole library: videos left out of the list lose their place in memory.
std::vector<LibraryWords::Entry> LibraryWords::Indexes(const std::vector<library::VideoItem>& videos,
                                                      const Choices& chosen) {
  std::vector<Entry> out;
  out.reserve(videos.size());
  for (const auto& v : videos) {
    auto c = chosen.find(v.VideoID);
    out.push_back({v.VideoID, indexOf(v, c == chosen.end() ? std::string_view() : std::string_view(c->second))});
  }
  // Videos gone from the library leave the memory with them.
  std::unordered_set<std::string_view> listed;
  for (const auto& v : videos) listed.insert(v.VideoID);
  // Taken only after the loop above, since indexOf locks mu_ itself for each video.
  std::lock_guard lock(mu_);
  std::erase_if(cache_, [&listed](const auto& kv) { return !listed.contains(kv.first); });
  return out;
}

}  // namespace lumaread::learning
