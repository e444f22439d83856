/*
 * Turns saved vocabulary entries into card plans, and plans into note fields. PlanCards selects
 * the entries, MatchVideo ties each to a library video, and FindSentenceCue scores that video's
 * subtitle lines by text and time to get the exact clip. The clip's times then select the
 * overlapping translation line and determine the media file names. NoteFor later renders a plan as
 * escaped HTML, told by its caller which media exist. Matching works on normalized text, while the
 * text shown on the card keeps its case and punctuation.
 */
#include "export/cards.h"

#include <algorithm>
#include <cctype>
#include <map>

#include <fmt/format.h>

#include "core/crypto.h"
#include "core/fs.h"
#include "core/text.h"

namespace lumaread::exports {

namespace {

// Lower-cased letters and digits, single spaces, markup and punctuation gone.
std::string Normalize(std::string_view text) {
  std::string out;
  bool in_tag = false, space = false;
  // A separator is only remembered here and written before the next kept character, so runs
  // collapse and none is left at the end: "Don't  stop!" becomes "don't stop".
  for (unsigned char c : text) {
    if (c == '<') { in_tag = true; continue; }
    if (c == '>') { in_tag = false; continue; }
    if (in_tag) continue;
    // Bytes from 0x80 up are parts of UTF-8 characters and are kept, or non-Latin text would
    // normalize to nothing.
    if (std::isalnum(c) || c >= 0x80 || c == '\'') {
      if (space && !out.empty()) out.push_back(' ');
      space = false;
      out.push_back(char(std::tolower(c)));
    } else {
      space = true;
    }
  }
  return out;
}

// Expects both arguments normalized, so a word starts at the beginning or after a space. The
// endings s, ed and ing are accepted, which lets "walk" match "he walked".
bool HasWord(std::string_view norm_text, std::string_view norm_word) {
  if (norm_word.empty()) return false;
  size_t pos = 0;
  while ((pos = norm_text.find(norm_word, pos)) != std::string_view::npos) {
    bool left = pos == 0 || norm_text[pos - 1] == ' ';
    size_t e = pos + norm_word.size();
    bool right = e == norm_text.size() || !std::isalpha((unsigned char)norm_text[e]) || norm_text[e] == ' ' ||
                 norm_text.substr(e, 1) == "s" || norm_text.substr(e, 2) == "ed" || norm_text.substr(e, 3) == "ing";
    if (left && right) return true;
    pos = e;
  }
  return false;
}

// Joins a cue's lines with spaces, so a sentence broken over two subtitle lines can still match
// the saved one.
std::string CueText(const subtitles::RawCue& c) {
  std::string t;
  for (const auto& l : c.lines) {
    if (!t.empty()) t.push_back(' ');
    t += l;
  }
  return t;
}

std::string PlainCueText(const subtitles::RawCue& c) {
  std::string t = CueText(c), out;
  bool in_tag = false;
  for (char ch : t) {
    if (ch == '<') in_tag = true;
    else if (ch == '>') in_tag = false;
    else if (!in_tag) out.push_back(ch);
  }
  return TrimAscii(out);
}

// The empty checks matter because an empty string is found inside every string and would score 2
// against any cue.
int Score(std::string_view norm_cue, std::string_view norm_sentence, std::string_view norm_word) {
  if (!norm_sentence.empty() && norm_cue == norm_sentence) return 3;
  if (!norm_sentence.empty() && !norm_cue.empty() &&
      (norm_cue.find(norm_sentence) != std::string_view::npos ||
       norm_sentence.find(norm_cue) != std::string_view::npos)) {
    return 2;
  }
  if (HasWord(norm_cue, norm_word)) return 1;
  return 0;
}

bool SameLanguage(std::string_view track, std::string_view want) {
  if (want.empty()) return false;
  std::string t = LowerAscii(track), w = LowerAscii(want);
  if (t == w) return true;
  // "zh" also names "zh-Hans" and "zh-CN"; "zh-Hant" only itself and "zh-TW".
  if (w == "zh-hant") return t == "zh-tw" || t == "zh-hk";
  if (w == "zh") return t.starts_with("zh-") && t != "zh-hant" && t != "zh-tw" && t != "zh-hk";
  // The hyphen keeps "en" from matching "eng" while accepting "en-US". The match runs one way: a
  // wanted "en-US" does not accept a plain "en" track.
  return t.starts_with(w + "-");
}

bool IsEnglish(std::string_view lang) {
  std::string l = LowerAscii(lang);
  return l == "en" || l.starts_with("en-") || l.starts_with("en.");
}

// Tries the markers in order and accepts only a run of exactly 11 id characters; any other length
// moves on to the next marker.
std::string YouTubeID(std::string_view url) {
  for (std::string_view marker : {"v=", "youtu.be/", "/shorts/", "/embed/", "/live/"}) {
    auto p = url.find(marker);
    if (p == std::string_view::npos) continue;
    p += marker.size();
    std::string id;
    while (p < url.size() && (std::isalnum((unsigned char)url[p]) || url[p] == '_' || url[p] == '-')) id += url[p++];
    if (id.size() == 11) return id;
  }
  return {};
}

// For example, 125 gives "2:05" and 3725 gives "1:02:05".
std::string Clock(int64_t sec) {
  if (sec >= 3600) return fmt::format("{}:{:02}:{:02}", sec / 3600, (sec / 60) % 60, sec % 60);
  return fmt::format("{}:{:02}", sec / 60, sec % 60);
}

}  // namespace

std::optional<FoundCue> FindSentenceCue(const std::vector<subtitles::RawCue>& cues, std::optional<int64_t> time_ms,
                                        std::string_view sentence, std::string_view word) {
  const std::string ns = Normalize(sentence), nw = Normalize(word);
  std::optional<FoundCue> best;
  int64_t best_distance = 0;
  for (const auto& c : cues) {
    int64_t distance = 0;
    if (time_ms) {
      // The saved time is the whole second at or before the click.
      if (*time_ms < c.start_ms - 1000 || *time_ms > c.end_ms + 1000) continue;
      // Zero inside the cue, otherwise the gap to its nearer end: a saved 12000 against a cue
      // starting at 12400 gives 400.
      distance = *time_ms < c.start_ms ? c.start_ms - *time_ms : (*time_ms > c.end_ms ? *time_ms - c.end_ms : 0);
    }
    int score = Score(Normalize(CueText(c)), ns, nw);
    // Without a time, a cue that merely contains the word could come from anywhere in the video,
    // so a sentence match is required. With a time, even score 0 stays as a fallback.
    if (!time_ms && score < 2) continue;
    // Text score outranks closeness, and distance only breaks ties. On a full tie the earlier cue
    // stays.
    if (!best || score > best->score || (score == best->score && distance < best_distance)) {
      best = FoundCue{c.start_ms, c.end_ms, PlainCueText(c), score};
      best_distance = distance;
    }
  }
  return best;
}

// All videos are checked for an exact URL before any id is compared, so an exact match wins over
// an earlier id match. The result points into videos and is valid only while that vector is
// unchanged.
const library::VideoItem* MatchVideo(std::string_view url, const std::vector<library::VideoItem>& videos) {
  if (url.empty()) return nullptr;
  for (const auto& v : videos) {
    if (!v.SourceURL.empty() && v.SourceURL == url) return &v;
  }
  std::string id = YouTubeID(url);
  if (id.empty()) return nullptr;
  for (const auto& v : videos) {
    if (v.VideoID == id || (!v.SourceURL.empty() && YouTubeID(v.SourceURL) == id)) return &v;
  }
  return nullptr;
}

std::vector<subtitles::RawCue> ReadCueFile(const std::string& path) {
  auto text = fs::ReadFile(path, 32 << 20);
  // An unreadable file looks like a track without cues, so PlanCards goes on to the next track.
  if (!text) return {};
  return subtitles::ReadCues(*text);
}

std::vector<CardPlan> PlanCards(const Json& vocabulary, const std::vector<std::string>& keys,
                                const std::vector<library::VideoItem>& videos, const std::string& translation_lang,
                                const CueReader& read_cues) {
  std::vector<const Json*> entries;
  if (!vocabulary.is_array()) return {};
  std::map<std::string, const Json*> by_key;
  for (const auto& e : vocabulary) {
    if (!e.is_object()) continue;
    std::string k = json::GetString(e, "normalizedWord");
    // The first entry with a given key wins; later duplicates are dropped. The stored pointers
    // refer into vocabulary.
    if (k.empty() || by_key.contains(k)) continue;
    by_key[k] = &e;
    if (keys.empty()) entries.push_back(&e);
  }
  for (const auto& k : keys) {
    auto it = by_key.find(k);
    // Comparing pointers is enough to drop a key requested twice, since each key maps to one
    // entry.
    if (it != by_key.end() && std::find(entries.begin(), entries.end(), it->second) == entries.end()) {
      entries.push_back(it->second);
    }
  }

  // Each path is read at most once per call, even when it yields no cues. Map elements do not move
  // on insertion, so returned references stay valid.
  std::map<std::string, std::vector<subtitles::RawCue>> cache;
  auto cues_of = [&](const std::string& path) -> const std::vector<subtitles::RawCue>& {
    auto it = cache.find(path);
    if (it == cache.end()) it = cache.emplace(path, read_cues(path)).first;
    return it->second;
  };

  std::vector<CardPlan> out;
  for (const Json* e : entries) {
    CardPlan c;
    c.key = json::GetString(*e, "normalizedWord");
    c.word = json::GetString(*e, "word", c.key);
    if (auto m = e->find("meanings"); m != e->end() && m->is_array()) {
      for (const auto& v : *m) {
        if (v.is_string() && !TrimAscii(v.get<std::string>()).empty()) c.meanings.push_back(v.get<std::string>());
      }
    }
    c.sentence = TrimAscii(json::GetString(*e, "sourceText"));
    c.video_title = json::GetString(*e, "videoTitle");
    c.video_url = json::GetString(*e, "videoUrl");
    // A missing, non-numeric or non-positive time leaves 0, which below means unknown; 83.7
    // becomes 83 and is searched at 83000 ms.
    if (auto t = e->find("videoTime"); t != e->end() && t->is_number() && t->get<double>() > 0) {
      c.video_time_sec = int64_t(t->get<double>());
    }
    const library::VideoItem* video = MatchVideo(c.video_url, videos);
    if (video && !video->MediaPath.empty() && fs::IsRegularFile(video->MediaPath)) {
      c.media_path = video->MediaPath;
      c.video_id = video->VideoID;
      if (c.video_title.empty()) c.video_title = video->Title;
      std::optional<int64_t> at;
      if (c.video_time_sec > 0) at = c.video_time_sec * 1000;
      std::optional<FoundCue> found;
      // English tracks first (the recogniser's and the site's), then any other.
      std::vector<const library::SubtitleTrack*> tracks;
      for (const auto& t : video->Subtitles) if (IsEnglish(t.Language)) tracks.push_back(&t);
      for (const auto& t : video->Subtitles) {
        if (!IsEnglish(t.Language) && !SameLanguage(t.Language, translation_lang)) tracks.push_back(&t);
      }
      for (const auto* t : tracks) {
        auto f = FindSentenceCue(cues_of(t->Path), at, c.sentence, c.word);
        // Only a strictly better score replaces the match, so on a tie the earlier track, English
        // first, is kept.
        if (f && (!found || f->score > found->score)) found = f;
        if (found && found->score >= 2) break;
      }
      if (found) {
        c.start_ms = found->start_ms;
        c.end_ms = found->end_ms;
        // A weaker match supplies only the clip times; the saved sentence stays unless it is
        // empty.
        if (c.sentence.empty() || found->score >= 2) c.sentence = found->text;
        if (!translation_lang.empty()) {
          int64_t best_overlap = 0;
          for (const auto& t : video->Subtitles) {
            if (!SameLanguage(t.Language, translation_lang)) continue;
            for (const auto& cue : cues_of(t.Path)) {
              // Cues at 10000-12000 and 11500-13000 overlap by 500 ms. Disjoint cues give zero or
              // less and never beat the starting 0, so the translation stays empty.
              int64_t overlap = std::min(cue.end_ms, c.end_ms) - std::max(cue.start_ms, c.start_ms);
              if (overlap > best_overlap) {
                best_overlap = overlap;
                c.translation = PlainCueText(cue);
              }
            }
          }
        }
        // The names depend only on the media path and times, so two words saved from the same line
        // share one audio and one picture name.
        std::string id = crypto::Sha256Hex(fmt::format("{}|{}|{}", c.media_path, c.start_ms, c.end_ms)).substr(0, 16);
        c.audio_name = "lumaread-" + id + ".mp3";
        c.frame_name = "lumaread-" + id + ".jpg";
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\x1f': out += ' '; break;  // the collection's field separator
      default: out.push_back(c);
    }
  }
  return out;
}

std::string MarkWord(std::string_view sentence, std::string_view word) {
  const std::string lower = LowerAscii(sentence), w = LowerAscii(TrimAscii(word));
  // An empty word would be found at every position without advancing, and the loop below would not
  // end.
  if (w.empty()) return HtmlEscape(sentence);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = lower.find(w, pos);
    if (hit == std::string::npos) break;
    // Positions found in the lowered copy cut the original, so both must have the same byte
    // length. Escaping each piece after the search keeps a word such as "amp" from matching inside
    // an entity.
    out += HtmlEscape(sentence.substr(pos, hit - pos));
    out += "<b>" + HtmlEscape(sentence.substr(hit, w.size())) + "</b>";
    pos = hit + w.size();
  }
  out += HtmlEscape(sentence.substr(pos));
  return out;
}

AnkiNote NoteFor(const CardPlan& card, bool has_audio, bool has_frame) {
  AnkiNote n;
  // Only the key enters the guid, so a changed sentence, meaning or clip still updates the same
  // note.
  n.guid = "lr-" + crypto::Sha256Hex("lumaread:" + card.key).substr(0, 16);
  std::string meanings;
  for (const auto& m : card.meanings) {
    if (!meanings.empty()) meanings += "<br>";
    meanings += HtmlEscape(m);
  }
  std::string source = HtmlEscape(card.video_title);
  if (card.video_time_sec > 0 || card.start_ms >= 0) {
    // The found line's start is preferred over the saved time: 83450 ms shows as "1:23".
    int64_t sec = card.start_ms >= 0 ? card.start_ms / 1000 : card.video_time_sec;
    source += (source.empty() ? "" : " · ") + Clock(sec);
  }
  // The order must follow NoteTypeFields(), because fields are matched by position.
  n.fields = {HtmlEscape(card.word),
              meanings,
              MarkWord(card.sentence, card.word),
              HtmlEscape(card.translation),
              has_audio ? "[sound:" + card.audio_name + "]" : "",
              has_frame ? "<img src=\"" + card.frame_name + "\">" : "",
              source,
              HtmlEscape(card.key)};
  n.tags = "lumaread";
  return n;
}

}  // namespace lumaread::exports
