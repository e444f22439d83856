/*
 * Turns the speech program's JSON, or existing SRT text, into subtitle cues of readable length. On
 * the JSON path a streaming reader collects timed words, their times are put in order, and the
 * words are grouped into cues; one loop then writes the SRT and the per-word JSON, so both
 * describe the same cues. On the SRT path cues are parsed, long ones are split with their time
 * shared out by text length, and the result is numbered afresh. Lengths are counted in bytes, not
 * characters, throughout.
 */
#include "asr/segment.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/utf8.h"

namespace lumaread::asr {

namespace {

// A fixed ASCII set, so the result does not depend on the locale and bytes of multi-byte
// characters do not match.
bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && isSpace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The words are views into s, which must outlive them. Runs of whitespace give no empty words.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(static_cast<unsigned char>(s[i]))) ++i;
    size_t start = i;
    while (i < s.size() && !isSpace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::string joinWords(const std::vector<std::string_view>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.append(words[i]);
  }
  return out;
}

// UTF-8 decoding of the first / last code point; invalid bytes decode as
// themselves with length 1, which never matches the sets below.
char32_t firstRune(std::string_view s, size_t* len) {
  // s must not be empty, as its first byte is read unchecked. The high bits of that byte give the
  // sequence length; a continuation byte in this place gives 0.
  auto b = static_cast<unsigned char>(s[0]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n > s.size()) {
    *len = 1;
    return 0xFFFD;
  }
  // The lead byte's payload bits come first, then six from each following byte: E2 80 94 gives 2,
  // then 0x80, then 0x2014, the em dash.
  char32_t r = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t i = 1; i < n; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) {
      *len = 1;
      return 0xFFFD;
    }
    r = (r << 6) | (c & 0x3F);
  }
  *len = n;
  return r;
}

char32_t lastRune(std::string_view s, size_t* len) {
  size_t start = s.size() - 1;
  // A character has at most three continuation bytes, so the search for its first byte goes back
  // no further than that.
  size_t limit = s.size() >= 4 ? s.size() - 4 : 0;
  while (start > limit && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  size_t n = 0;
  char32_t r = firstRune(s.substr(start), &n);
  // The sequence found must reach exactly to the end. In "a" followed by a lone 0x80, the search
  // lands on "a", whose length of 1 falls short, so the last byte counts as invalid.
  if (start + n != s.size()) {
    *len = 1;
    return 0xFFFD;
  }
  *len = n;
  return r;
}

bool inSet(char32_t r, std::initializer_list<char32_t> set) {
  return std::find(set.begin(), set.end(), r) != set.end();
}

template <typename Pred>
std::string_view trimRunes(std::string_view s, Pred in, bool left, bool right) {
  // The decoder sets n while the loop condition is evaluated, so the removal takes off exactly the
  // character just tested. An invalid byte decodes to U+FFFD, which the sets do not hold, and
  // stops the trimming.
  size_t n = 0;
  while (left && !s.empty() && in(firstRune(s, &n))) s.remove_prefix(n);
  while (right && !s.empty() && in(lastRune(s, &n))) s.remove_suffix(n);
  return s;
}

bool isPunctRune(char32_t r) {
  // Marks that attach to the word before them. Opening curly quotes and opening brackets are
  // absent, so a token made of one can begin a word.
  return inSet(r, {U'!', U'"', U'\'', U')', U',', U'-', U'.', U':', U';', U'?', U']', U'\u2014',
                   U'\u2019', U'\u201D', U'\u2026'});
}
bool isClosingRune(char32_t r) {
  return inSet(r, {U'"', U'\'', U'\u201D', U'\u2019', U')', U']'});
}
bool isQuoteBracketRune(char32_t r) {
  return inSet(r, {U'"', U'\'', U'\u201C', U'\u201D', U'\u2018', U'\u2019', U'(', U')', U'[', U']'});
}
bool isConjStripRune(char32_t r) {
  return isQuoteBracketRune(r) ||
         inSet(r, {U'.', U',', U'!', U'?', U';', U':', U'\u2014'});
}

bool punctuationOnly(std::string_view s) {
  // An empty string would pass as punctuation; addToken turns blank tokens away before asking.
  size_t n = 0;
  while (!s.empty()) {
    if (!isPunctRune(firstRune(s, &n))) return false;
    s.remove_prefix(n);
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only ASCII letters change, so multi-byte characters stay whole.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool oneOf(std::string_view s, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

bool isAbbreviation(std::string_view word) {
  // Quotes and brackets come off but the dot stays, because the listed forms include it: "(Dr." is
  // looked up as "dr.".
  return oneOf(lower(trimRunes(word, isQuoteBracketRune, true, true)),
               {"mr.", "mrs.", "ms.", "dr.", "prof.", "sr.", "jr.", "st.", "vs.", "etc.", "e.g.",
                "i.e.", "u.s.", "u.k.", "a.m.", "p.m."});
}

bool isConjunction(std::string_view word) {
  // Sentence marks are stripped here as well, so "But," still counts as "but".
  return oneOf(lower(trimRunes(word, isConjStripRune, true, true)),
               {"and", "but", "so", "because", "which", "that", "when", "while", "if", "or",
                "however", "although", "though", "actually"});
}

// Length of the valid UTF-8 sequence at the start of s (non-empty), or 0.
size_t validRuneLen(std::string_view s) {
  const utf8::Decoded d = utf8::DecodeAt(s, 0);
  return d.valid ? d.size : 0;
}

bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Plain ASCII eight bytes at a time.
    uint64_t chunk;
    // The mask tests the top bit of all eight bytes at once, and memcpy makes the read valid at
    // any alignment. A chunk with a non-ASCII byte goes to the check below, which moves on by one
    // character.
    if (i + 8 <= s.size() && (std::memcpy(&chunk, s.data() + i, 8), (chunk & 0x8080808080808080ULL) == 0)) {
      i += 8;
      continue;
    }
    size_t n = validRuneLen(s.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The speech program cuts multi-byte characters between tokens, so a token's
// text alone may not be UTF-8, which the JSON reader refuses. Each stray byte
// is carried through parsing as a private-use character (U+10FF00 + byte) and
// turned back into the byte once the pieces of a word are joined.
constexpr char32_t kStrayByteBase = 0x10FF00;

std::string escapeStrayBytes(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 64);
  for (size_t i = 0; i < s.size();) {
    size_t n = validRuneLen(s.substr(i));
    if (n == 0) {
      // Byte 0xE4 becomes U+10FFE4. The largest byte gives U+10FFFF, the last code point there is,
      // so each byte has a place.
      utf8::AppendUtf8(out, kStrayByteBase + static_cast<unsigned char>(s[i]));
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Restores the stray bytes of a joined word; bytes that still do not form
// characters become U+FFFD.
std::string restoreStrayBytes(std::string_view s) {
  std::string raw;
  raw.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = validRuneLen(s.substr(i));
    size_t len = 0;
    if (n == 4 && firstRune(s.substr(i), &len) >= kStrayByteBase) {
      raw.push_back(static_cast<char>(firstRune(s.substr(i), &len) - kStrayByteBase));
    } else {
      raw.append(s.substr(i, n == 0 ? 1 : n));
    }
    i += n == 0 ? 1 : n;
  }
  if (validUTF8(raw)) return raw;
  std::string out;
  for (size_t i = 0; i < raw.size();) {
    size_t n = validRuneLen(std::string_view(raw).substr(i));
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(raw, i, n);
      i += n;
    }
  }
  return out;
}

void appendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

struct rawToken {
  std::string text;
  // Tells a token whose text was null or absent from one that carried a string.
  bool hasText = false;
  // from and to are milliseconds, while dtw counts in units of 10 ms.
  int64_t from = 0, to = 0, dtw = 0;
};

// Phase 1 for one token of a segment that starts at segFrom.
void addToken(const rawToken& tok, int64_t segFrom, std::vector<timedWord>* words) {
  if (!tok.hasText) return;
  const std::string& raw = tok.text;
  std::string_view trimmed = trimSpace(raw);
  if (trimmed.empty()) return;
  // Bracketed markers such as "[_BEG_]" are control tokens, not speech.
  if (trimmed.size() >= 2 && trimmed.starts_with("[_") && trimmed.ends_with("]")) return;
  bool punct = punctuationOnly(trimmed);
  // The untrimmed text is needed here: a leading space is what separates a new word from the
  // continuation of the last one, so " hel" and "lo" join as "hello".
  bool startsWord = raw[0] == ' ' || raw[0] == '\t' || raw[0] == '\n';
  int64_t start = tok.from;
  // Two zero offsets are read as missing times, and the token falls back to the start of its
  // segment.
  if (tok.from == 0 && tok.to == 0) start = segFrom;
  int64_t end = std::max(tok.to, start);
  if (tok.dtw > 0 && !punct) {
    // The alignment time is taken as the word's end and the start is kept at least 40 ms before
    // it, but not before the segment. With dtw 123 and a start of 1210, the end is 1230 and the
    // start moves back to 1190.
    end = tok.dtw * 10;
    if (end - 40 < start) start = std::max(end - 40, segFrom);
  }
  // The very first token makes a word even if it is punctuation, since there is nothing to attach
  // it to.
  if (words->empty() || (startsWord && !punct)) {
    words->push_back({std::string(trimmed), start, end});
  } else {
    timedWord& last = words->back();
    last.Text.append(trimmed);
    // Punctuation adds its text but no time, so a word's end stays where the speech ended.
    if (!punct && end > last.EndMs) last.EndMs = end;
  }
}

// Reads the transcript as a stream of JSON events and builds the words as it
// goes: no document tree is held. Values of the wrong type end the read.
class transcriptReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit transcriptReader(std::vector<timedWord>* words) : words_(words) {}

  bool null() override { return scalar(kNull); }
  bool boolean(bool) override { return scalar(kOther); }
  bool number_integer(number_integer_t v) override { return number(v); }
  bool number_unsigned(number_unsigned_t v) override { return number(static_cast<int64_t>(v)); }
  bool number_float(number_float_t v, const string_t&) override {
    // A time past the int64 range is no time at all: read it like a string.
    if (auto i = json::ToInt64(v)) return number(*i);
    return scalar(kOther);
  }
  bool binary(binary_t&) override { return scalar(kOther); }
  bool string(string_t& s) override {
    role r = stack_.empty() ? kIgnored : stack_.back();
    if (r == kToken && key_ == "text") {
      tok_.text = std::move(s);
      tok_.hasText = true;
      return true;
    }
    return scalar(kOther);
  }
  bool key(string_t& k) override {
    // The key stays until the next one replaces it. Inside an array it is left over from outside,
    // so the array roles are decided without looking at it.
    key_ = std::move(k);
    return true;
  }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // The stack holds one role for each open container. Whatever opens inside an ignored container
  // is ignored too, so a familiar key deep in unrelated data has no effect.
  enum role { kRoot, kTranscription, kSegment, kSegOffsets, kTokens, kToken, kTokOffsets, kIgnored };
  enum kind { kNull, kNumber, kOther };

  role parent() const { return stack_.empty() ? kIgnored : stack_.back(); }

  bool open(bool object) {
    if (stack_.empty()) {
      if (!object || seenRoot_) return false;  // the document must be one object
      seenRoot_ = true;
      stack_.push_back(kRoot);
      return true;
    }
    role next = kIgnored;
    switch (parent()) {
      case kRoot:
        if (key_ == "transcription") {
          // Returning false stops the parser, and the whole read then counts as failed.
          if (object) return false;
          next = kTranscription;
        }
        break;
      case kTranscription:
        if (!object) return false;
        next = kSegment;
        // A segment may come without offsets, so its start is reset rather than carried over from
        // the segment before.
        segFrom_ = 0;
        segTokens_.clear();
        break;
      case kSegment:
        if (key_ == "offsets") {
          if (!object) return false;
          next = kSegOffsets;
        } else if (key_ == "tokens") {
          if (object) return false;
          next = kTokens;
        }
        break;
      case kTokens:
        if (!object) return false;
        next = kToken;
        // Starts from blank values, so a missing field does not keep the previous token's value.
        tok_ = rawToken{};
        break;
      case kToken:
        if (key_ == "offsets") {
          if (!object) return false;
          next = kTokOffsets;
        } else if (key_ == "text" || key_ == "t_dtw") {
          return false;
        }
        break;
      case kSegOffsets:
      case kTokOffsets:
        if (key_ == "from" || key_ == "to") return false;
        break;
      case kIgnored:
        break;
    }
    stack_.push_back(next);
    return true;
  }

  bool close() {
    role r = parent();
    // Start and end events come in pairs from the parser, so the stack has an entry to remove
    // here.
    stack_.pop_back();
    if (r == kToken) segTokens_.push_back(std::move(tok_));
    if (r == kSegment) {
      // Tokens are placed once the whole segment (and so its start) is known.
      for (const auto& t : segTokens_) addToken(t, segFrom_, words_);
      segTokens_.clear();
    }
    return true;
  }

  bool number(int64_t v) {
    role r = parent();
    if (r == kSegOffsets) {
      if (key_ == "from") segFrom_ = v;
      return true;
    }
    if (r == kTokOffsets) {
      if (key_ == "from") tok_.from = v;
      if (key_ == "to") tok_.to = v;
      return true;
    }
    if (r == kToken && key_ == "t_dtw") {
      tok_.dtw = v;
      return true;
    }
    // Numbers with no use here still go through the type check, so a number in place of "text" or
    // "tokens" ends the read.
    return scalar(kNumber);
  }

  // A value that carries nothing we read: fine where it is absent-like or
  // ignored, wrong where a container or another type belongs.
  bool scalar(kind k) {
    switch (parent()) {
      case kRoot:
        // A null transcription passes as if the key were absent, which gives a successful read
        // with no words.
        return key_ != "transcription" || k == kNull;
      case kTranscription:
      case kTokens:
        return false;
      case kSegment:
        return (key_ != "offsets" && key_ != "tokens") || k == kNull;
      case kToken:
        if (key_ == "offsets" || key_ == "text") return k == kNull;
        if (key_ == "t_dtw") return k == kNull || k == kNumber;
        return true;
      case kSegOffsets:
      case kTokOffsets:
        // A null time leaves the field at 0; a string or boolean in its place is an error.
        return (key_ != "from" && key_ != "to") || k != kOther;
      case kIgnored:
        return true;
    }
    return true;
  }

  std::vector<timedWord>* words_;
  std::vector<role> stack_;
  bool seenRoot_ = false;
  std::string key_;
  int64_t segFrom_ = 0;
  rawToken tok_;
  std::vector<rawToken> segTokens_;
};

// Phase 1: words from tokens. False when the document is not JSON or has the
// wrong shape.
bool wordsFromTokens(std::string_view json, std::vector<timedWord>* words) {
  transcriptReader reader(words);
  // The parser must reach the end of the input, so text after the root object also makes this
  // false.
  return nlohmann::json::sax_parse(json.begin(), json.end(), &reader);
}

// Phase 2: times in order, no overlaps, no empty words.
void repairWordTimes(std::vector<timedWord>& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    timedWord& w = words[i];
    if (i > 0) {
      timedWord& prev = words[i - 1];
      // A word that starts before its predecessor is moved to that one's end: after 1000-1400, a
      // word at 900-1600 becomes 1400-1600.
      if (w.StartMs < prev.StartMs) w.StartMs = prev.EndMs;
      // With a plain overlap the earlier word gives way: 1000-1400 followed by 1300-1600 becomes
      // 1000-1300.
      if (w.StartMs < prev.EndMs && w.EndMs > prev.EndMs) prev.EndMs = w.StartMs;
    }
    if (w.EndMs <= w.StartMs) w.EndMs = w.StartMs + 80;
  }
}

// Words are referred to by index rather than copied, so the word list must stay as it is until the
// output has been written.
struct builtCue {
  int64_t startMs = 0;
  int64_t endMs = 0;
  std::string text;
  size_t firstWord = 0;  // words[firstWord, firstWord + wordCount)
  size_t wordCount = 0;
};

// Phase 3: words into cues.
std::vector<builtCue> groupWords(const std::vector<timedWord>& words) {
  std::vector<builtCue> cues;
  // The open cue is words[first, first + n), and count is the byte length of its text with single
  // spaces between words.
  size_t first = 0, n = 0, count = 0;
  auto flush = [&] {
    if (n == 0) return;
    builtCue c;
    c.startMs = words[first].StartMs;
    c.endMs = std::max(words[first + n - 1].EndMs, c.startMs + 300);
    // The minimum length must not run into the next cue: two subtitles would
    // show at once.
    if (first + n < words.size()) {
      int64_t next = words[first + n].StartMs;
      // A cue from 1000 to 1120 is first stretched to 1300; if the next word starts at 1200, it
      // ends there instead. The second test keeps the cue from shrinking to nothing when both
      // start together.
      if (c.endMs > next && next > c.startMs) c.endMs = next;
    }
    c.text.reserve(count);
    for (size_t k = first; k < first + n; ++k) {
      if (k > first) c.text.push_back(' ');
      c.text.append(words[k].Text);
    }
    c.firstWord = first;
    c.wordCount = n;
    cues.push_back(std::move(c));
    n = 0;
    count = 0;
  };
  for (size_t i = 0; i < words.size(); ++i) {
    const timedWord& w = words[i];
    if (n > 0) {
      int64_t pause = w.StartMs - words[first + n - 1].EndMs;
      int64_t span = w.EndMs - words[first].StartMs;
      // Length and span are measured as if w were already added, so a cut falls before w. Past 84
      // bytes or 5.8 s, a cue of five or more words ends where a conjunction can open the next;
      // past 104 bytes or 7.2 s it ends before whatever word comes.
      size_t grown = count + 1 + w.Text.size();
      // A pause of half a second ends the cue, unless it holds fewer than three words and 18
      // bytes; such a scrap stays with what follows.
      if (pause >= 500 && !(n < 3 && count < 18)) {
        flush();
      } else if ((grown > 84 || span > 5800) && n > 4 &&
                 (isConjunction(w.Text) || grown > 104 || span > 7200)) {
        flush();
      }
    }
    // This must come after the flushes above, which set n to 0 and so make w the first word of a
    // new cue.
    if (n == 0) first = i;
    count += w.Text.size() + (n > 0 ? 1 : 0);
    ++n;

    // Closing quotes and brackets are set aside, so a word written as done." still ends its
    // sentence.
    std::string_view core = trimRunes(w.Text, isClosingRune, false, true);
    char last = core.empty() ? '\0' : core.back();
    if ((last == '.' || last == '!' || last == '?') && !isAbbreviation(w.Text)) {
      bool isLast = i + 1 == words.size();
      // A one-word sentence such as "Yes." stands alone only at the very end or before a gap of
      // 250 ms. The isLast test must come first, as it keeps words[i + 1] within the list.
      if (n >= 2 || isLast || words[i + 1].StartMs - w.EndMs >= 250) flush();
    } else if (last == ',' || last == ';' || last == ':' || core.ends_with("\u2014")) {
      // A clause mark ends the cue only once it has some size, 52 bytes or 3.8 s, so commas do not
      // chop the text into fragments.
      if (count >= 52 || w.EndMs - words[first].StartMs >= 3800) flush();
    }
  }
  flush();
  return cues;
}

void appendSRTCue(std::string& out, size_t number, int64_t startMs, int64_t endMs,
                  std::string_view text) {
  // The blank line goes before each cue but the first, so numbers must start at 1 and the output
  // does not end in an empty line.
  if (number > 1) out.push_back('\n');
  fmt::format_to(std::back_inserter(out), "{}\n{} --> {}\n{}\n", number, formatSRTTimeMs(startMs),
                 formatSRTTimeMs(endMs), text);
}

// Longer digit runs are not times (and would overflow).
constexpr size_t kMaxTimeDigits = 9;
// Nine digits of hours plus 59:59,999, the longest time the readers below accept in full form.
constexpr int64_t kMaxSRTMs = 999999999LL * 3600000 + 3599999;

bool isDigitAt(std::string_view line, size_t i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; }

// The caller has already checked that these are digits and at most nine of them, so the value fits
// easily.
int64_t digitsValue(std::string_view line, size_t i, size_t len) {
  int64_t v = 0;
  for (size_t k = i; k < i + len; ++k) v = v * 10 + (line[k] - '0');
  return v;
}

// One time ending at end (exclusive), read backwards: "h:mm:ss,mmm" with any number of hour
// digits, or "mm:ss,mmm" whose minutes may pass 99.
bool timeBefore(std::string_view line, size_t end, int64_t* ms) {
  // The shortest form, "mm:ss,mmm", has nine characters. This bound also keeps the fixed steps
  // back from end inside the line.
  if (end < 9 || end > line.size()) return false;
  const size_t p = end - 3;
  if (!isDigitAt(line, p) || !isDigitAt(line, p + 1) || !isDigitAt(line, p + 2)) return false;
  if (line[p - 1] != ',' && line[p - 1] != '.') return false;
  const size_t s = p - 3;
  if (!isDigitAt(line, s) || !isDigitAt(line, s + 1) || line[s - 1] != ':') return false;
  const size_t runEnd = s - 1;
  size_t runStart = runEnd;
  while (runStart > 0 && isDigitAt(line, runStart - 1)) --runStart;
  const size_t runLen = runEnd - runStart;
  if (runLen < 2 || runLen > kMaxTimeDigits) return false;
  int64_t h = 0;
  // Two digits with a colon before them are minutes after an hour field. Any other run is minutes
  // alone: "125:07,500" gives 125 * 60000 + 7500 = 7507500 ms.
  if (runLen == 2 && runStart > 0 && line[runStart - 1] == ':') {
    size_t hStart = runStart - 1;
    while (hStart > 0 && isDigitAt(line, hStart - 1)) --hStart;
    const size_t hLen = runStart - 1 - hStart;
    if (hLen > kMaxTimeDigits) return false;
    if (hLen > 0) h = digitsValue(line, hStart, hLen);
  }
  *ms = toMillis(h, digitsValue(line, runStart, runLen), digitsValue(line, s, 2), digitsValue(line, p, 3));
  return true;
}

// One time starting at begin, in the forms timeBefore reads.
bool timeAfter(std::string_view line, size_t begin, int64_t* ms) {
  size_t i = begin;
  while (isDigitAt(line, i)) ++i;
  const size_t firstLen = i - begin;
  if (firstLen == 0 || firstLen > kMaxTimeDigits) return false;
  // isDigitAt is false past the end of the line, so both helpers can be asked about positions that
  // do not exist.
  auto twoDigitsAfterColon = [&](size_t at) {
    return at < line.size() && line[at] == ':' && isDigitAt(line, at + 1) && isDigitAt(line, at + 2);
  };
  auto fraction = [&](size_t at) {
    return at < line.size() && (line[at] == ',' || line[at] == '.') && isDigitAt(line, at + 1) &&
           isDigitAt(line, at + 2) && isDigitAt(line, at + 3);
  };
  // Each ":dd" group is three characters wide, hence the steps to i + 3 and i + 6. Text after the
  // milliseconds is not looked at, so settings that follow a time do no harm.
  if (twoDigitsAfterColon(i) && twoDigitsAfterColon(i + 3) && fraction(i + 6)) {
    *ms = toMillis(digitsValue(line, begin, firstLen), digitsValue(line, i + 1, 2), digitsValue(line, i + 4, 2),
                   digitsValue(line, i + 7, 3));
    return true;
  }
  if (firstLen >= 2 && twoDigitsAfterColon(i) && fraction(i + 3)) {
    *ms = toMillis(0, digitsValue(line, begin, firstLen), digitsValue(line, i + 1, 2), digitsValue(line, i + 4, 3));
    return true;
  }
  return false;
}

bool isIndexLine(std::string_view line) {
  line = trimSpace(line);
  return !line.empty() && std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool findTiming(std::string_view line, int64_t* start, int64_t* end) {
  size_t pos = 0;
  while ((pos = line.find("-->", pos)) != std::string_view::npos) {
    size_t before = pos;
    while (before > 0 && isSpace(static_cast<unsigned char>(line[before - 1]))) --before;
    size_t after = pos + 3;
    while (after < line.size() && isSpace(static_cast<unsigned char>(line[after]))) ++after;
    // start may be written even when the second time fails to parse, so callers can use the
    // results only after true.
    if (timeBefore(line, before, start) && timeAfter(line, after, end)) return true;
    // An arrow without times around it may be part of the text, so the search goes on behind it.
    pos += 3;
  }
  return false;
}

}  // namespace

int64_t toMillis(int64_t h, int64_t m, int64_t s, int64_t ms) {
  return h * 3600000 + m * 60000 + s * 1000 + ms;
}

std::string formatSRTTimeMs(int64_t ms) {
  if (ms < 0) ms = 0;
  // Never more hour digits than parseSRT reads back.
  ms = std::min(ms, kMaxSRTMs);
  // 3723004 ms becomes 01:02:03,004. Two is only the least width for hours, so longer ones are
  // written in full.
  return fmt::format("{:02d}:{:02d}:{:02d},{:03d}", ms / 3600000, (ms / 60000) % 60,
                     (ms / 1000) % 60, ms % 1000);
}

std::string collapseSpaces(std::string_view text) { return joinWords(fields(text)); }

std::string formatSRT(const std::vector<srtCue>& cues) {
  std::string out;
  for (size_t i = 0; i < cues.size(); ++i) {
    appendSRTCue(out, i + 1, cues[i].StartMs, cues[i].EndMs, cues[i].Text);
  }
  return out;
}

std::optional<std::vector<timedWord>> WordsFromWhisperJSON(std::string_view json) {
  std::vector<timedWord> words;
  // Valid input is parsed in place; only input with broken characters pays for an escaped copy.
  if (validUTF8(json)) {
    if (!wordsFromTokens(json, &words)) return std::nullopt;
  } else {
    if (!wordsFromTokens(escapeStrayBytes(json), &words)) return std::nullopt;
    // Restoring has to wait until the words are joined, because the bytes of one character can
    // come from several tokens.
    for (auto& w : words) w.Text = restoreStrayBytes(w.Text);
  }
  return words;
}

WordSegmentation SegmentWhisperJSONWithWords(std::string_view json) {
  auto words = WordsFromWhisperJSON(json);
  // An unreadable document and one without words both come back as a default result, so callers
  // cannot tell them apart here.
  if (!words) return {};
  return SegmentTimedWords(std::move(*words));
}

WordSegmentation SegmentTimedWords(std::vector<timedWord> words) {
  if (words.empty()) return {};

  // Grouping relies on pauses and spans between neighbouring words, so the times must be repaired
  // first.
  repairWordTimes(words);
  std::vector<builtCue> cues = groupWords(words);

  WordSegmentation result;
  result.ok = true;
  std::string& srt = result.srt;
  std::string& out = result.wordsJSON;
  srt.reserve(words.size() * 16 + cues.size() * 48);
  out.reserve(words.size() * 40 + cues.size() * 32);
  out.push_back('[');
  for (size_t c = 0; c < cues.size(); ++c) {
    const builtCue& cue = cues[c];
    appendSRTCue(srt, c + 1, cue.startMs, cue.endMs, cue.text);
    if (c > 0) out.push_back(',');
    // Doubled braces are how fmt writes a single one. Each cue is an object with its start, end
    // and word list, and each word has its text, start and end.
    fmt::format_to(std::back_inserter(out), "{{\"s\":{},\"e\":{},\"w\":[", cue.startMs, cue.endMs);
    for (size_t k = cue.firstWord; k < cue.firstWord + cue.wordCount; ++k) {
      const timedWord& w = words[k];
      if (k > cue.firstWord) out.push_back(',');
      out.append("{\"t\":");
      appendJSONString(out, w.Text);
      fmt::format_to(std::back_inserter(out), ",\"s\":{},\"e\":{}}}", w.StartMs, w.EndMs);
    }
    out.append("]}");
  }
  out.push_back(']');
  return result;
}

std::vector<srtCue> parseSRT(std::string_view input) {
  std::string text;
  text.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\r') {
      // CRLF and lone CR both become one newline, so the search for a blank line below needs to
      // know only "\n\n".
      text.push_back('\n');
      if (i + 1 < input.size() && input[i + 1] == '\n') ++i;
    } else {
      text.push_back(input[i]);
    }
  }
  std::string_view all = trimSpace(text);
  std::vector<srtCue> cues;
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t next = all.find("\n\n", pos);
    std::string_view block = all.substr(pos, next == std::string_view::npos ? all.npos : next - pos);
    // A position past the end stops the loop; stopping at all.size() itself would not, as the
    // condition still admits it.
    pos = next == std::string_view::npos ? all.size() + 1 : next + 2;

    block = trimSpace(block);
    std::vector<std::string_view> lines;
    size_t ls = 0;
    while (ls <= block.size()) {
      size_t le = block.find('\n', ls);
      if (le == std::string_view::npos) le = block.size();
      lines.push_back(block.substr(ls, le - ls));
      ls = le + 1;
    }
    if (lines.size() < 2) continue;
    // lines.size() stands for "no timing found" and makes the loop further down skip the block.
    // Lines before the first timing, such as the index, are passed over.
    size_t timing = lines.size();
    int64_t start = 0, end = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (findTiming(lines[i], &start, &end)) {
        timing = i;
        break;
      }
    }
    // A later timing line right after a cue's text (no blank line between, as some generated
    // captions write it) starts the next cue; a numeric index just before it is not text. The
    // line right after a timing line is always text: a cue's text joined onto one line may
    // itself look like a timing, and the writer puts it exactly there.
    while (timing + 1 < lines.size()) {
      int64_t nextStart = 0, nextEnd = 0;
      size_t next = timing + 2;
      while (next < lines.size() && !findTiming(lines[next], &nextStart, &nextEnd)) ++next;
      size_t textEnd = next;
      if (next < lines.size() && next - 1 > timing && isIndexLine(lines[next - 1])) --textEnd;
      std::string joined;
      for (size_t i = timing + 1; i < textEnd; ++i) {
        if (i > timing + 1) joined.push_back(' ');
        joined.append(lines[i]);
      }
      std::string cueText = collapseSpaces(joined);
      // A cue without text is dropped, and one whose end is not after its start is given a second.
      if (!cueText.empty()) cues.push_back({start, end <= start ? start + 1000 : end, std::move(cueText)});
      timing = next;
      start = nextStart;
      end = nextEnd;
    }
  }
  return cues;
}

std::vector<std::string> splitBySentencePunct(std::string_view text) {
  std::vector<std::string> pieces;
  std::string buf;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    buf.push_back(c);
    // The mark must be followed by a space, so "3.5" is not split, and a mark at the very end is
    // left to the remainder below.
    if ((c == '.' || c == '!' || c == '?') && i + 1 < text.size() && text[i + 1] == ' ') {
      std::string_view t = trimSpace(buf);
      // A sentence under 12 bytes stays in the buffer and grows into the next one, so "Yes." does
      // not become a piece by itself.
      if (t.size() >= 12) {
        pieces.emplace_back(t);
        buf.clear();
      }
    }
  }
  std::string_view rest = trimSpace(buf);
  if (!rest.empty()) {
    // A remainder under 10 bytes joins the piece before it.
    if (!pieces.empty() && rest.size() < 10) {
      pieces.back().push_back(' ');
      pieces.back().append(rest);
    } else {
      pieces.emplace_back(rest);
    }
  }
  return pieces;
}

std::vector<std::string> splitByClausesOrLength(std::string_view text, size_t maxLen) {
  std::vector<std::string_view> words = fields(text);
  if (words.size() < 6) return {std::string(text)};
  std::vector<std::string> pieces;
  std::vector<std::string_view> chunk;
  size_t count = 0;
  for (std::string_view w : words) {
    size_t add = w.size() + (chunk.empty() ? 0 : 1);
    // A single word longer than maxLen is not cut; it becomes a piece of its own.
    if (!chunk.empty() && count + add > maxLen) {
      pieces.push_back(joinWords(chunk));
      chunk.clear();
      count = 0;
    }
    chunk.push_back(w);
    count += add;
    char last = w.back();
    // A clause mark closes the piece once it is at least half full, 36 bytes for a limit of 72.
    if ((last == ',' || last == ';' || last == ':' || last == '.' || last == '!' || last == '?') &&
        count >= maxLen / 2) {
      pieces.push_back(joinWords(chunk));
      chunk.clear();
      count = 0;
    }
  }
  if (!chunk.empty()) pieces.push_back(joinWords(chunk));
  // A tail under 14 bytes goes back to the piece before it, which may then pass maxLen: 72 + 1 +
  // 13 is 86.
  if (pieces.size() >= 2 && pieces.back().size() < 14) {
    std::string tail = std::move(pieces.back());
    pieces.pop_back();
    pieces.back().push_back(' ');
    pieces.back().append(tail);
  }
  return pieces;
}

std::vector<srtCue> splitCueIfLong(int64_t startMs, int64_t endMs, std::string_view text) {
  std::vector<srtCue> whole{{startMs, endMs, std::string(text)}};
  // A cue is left whole when it is both short and brief, or when it has no more than five words.
  if ((text.size() <= 72 && endMs - startMs <= 4800) || fields(text).size() <= 5) return whole;

  std::vector<std::string> pieces = splitBySentencePunct(text);
  // Sentence ends are the preferred cuts; clauses and length serve when there are none, or for a
  // sentence still over 72 bytes.
  if (pieces.size() < 2) {
    pieces = splitByClausesOrLength(text, 72);
  } else {
    std::vector<std::string> expanded;
    for (auto& p : pieces) {
      if (p.size() > 72) {
        for (auto& q : splitByClausesOrLength(p, 72)) expanded.push_back(std::move(q));
      } else {
        expanded.push_back(std::move(p));
      }
    }
    pieces = std::move(expanded);
  }
  size_t total = 0;
  for (const auto& p : pieces) total += p.size();
  if (pieces.size() < 2 || total == 0) return whole;

  int64_t duration = endMs - startMs;
  std::vector<srtCue> out;
  int64_t cursor = startMs;
  for (size_t i = 0; i < pieces.size(); ++i) {
    int64_t pieceEnd = endMs;
    if (i + 1 < pieces.size()) {
      // Time follows text length: pieces of 40 and 60 bytes in a 6000 ms cue get 2400 ms and the
      // remaining 3600.
      auto share = static_cast<int64_t>(static_cast<double>(pieces[i].size()) *
                                        static_cast<double>(duration) / static_cast<double>(total));
      share = std::max<int64_t>(share, 400);
      pieceEnd = cursor + share;
      // The 400 ms minimum can use up the cue early, so an inner piece stops 100 ms before the end
      // to leave some time for the rest.
      if (pieceEnd >= endMs) pieceEnd = endMs - 100;
    }
    // Keeps a piece from having no length when the time has already been used up.
    if (pieceEnd <= cursor) pieceEnd = cursor + 200;
    out.push_back({cursor, pieceEnd, std::move(pieces[i])});
    cursor = pieceEnd;
  }
  return out;
}

std::string SmartSegmentSRT(std::string_view srt) {
  std::vector<srtCue> cues = parseSRT(srt);
  // Text in which no cue is found is returned as it came, rather than as an empty file.
  if (cues.empty()) return std::string(srt);
  std::vector<srtCue> out;
  out.reserve(cues.size());
  for (const auto& c : cues) {
    // Each cue is split by itself, without regard to its neighbours, and formatSRT then numbers
    // the pieces from 1.
    for (auto& piece : splitCueIfLong(c.StartMs, c.EndMs, c.Text)) out.push_back(std::move(piece));
  }
  return formatSRT(out);
}

}  // namespace lumaread::asr
