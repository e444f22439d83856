/*
 * Turns a vocabulary array into text, either as indented JSON or as CSV with one row per object
 * entry. For CSV, an entry's fields are first made into strings, with missing or unusable numbers
 * becoming empty cells, and each of those strings then passes through CsvCell before it joins the
 * row. No state is kept and no error is reported: a vocabulary that is not an array gives an empty
 * JSON array, or a CSV with the header alone.
 */
#include "export/vocab_file.h"

#include <ctime>

#include <fmt/format.h>

namespace lumaread::exports {

namespace {

std::string IsoTime(const Json& e, const char* key) {
  auto it = e.find(key);
  if (it == e.end() || !it->is_number()) return "";
  double ms = it->get<double>();
  // Written as a negation so that NaN is refused along with zero and negative values. Fractions of
  // a second are cut: 1500 gives 1970-01-01T00:00:01Z.
  if (!(ms > 0) || ms > 1e15) return "";
  std::time_t t = std::time_t(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string IntField(const Json& e, const char* key) {
  auto it = e.find(key);
  if (it == e.end() || !it->is_number()) return "";
  return fmt::format("{}", int64_t(it->get<double>()));
}

}  // namespace

std::string VocabularyJSON(const Json& vocabulary) {
  return DumpJson(vocabulary.is_array() ? vocabulary : Json::array(), 2) + "\n";
}

std::string CsvCell(std::string_view text) {
  std::string t(text);
  // The apostrophe has to go in before the quoting below, which would otherwise put a quote mark
  // in front of the character tested here: =A1,B1 becomes '=A1,B1 and then "'=A1,B1".
  if (!t.empty() && (t[0] == '=' || t[0] == '+' || t[0] == '-' || t[0] == '@' || t[0] == '\t' || t[0] == '\r')) {
    t.insert(t.begin(), '\'');
  }
  if (t.find_first_of(",\"\r\n") == std::string::npos) return t;
  std::string out = "\"";
  for (char c : t) {
    if (c == '"') out += "\"\"";
    else out.push_back(c);
  }
  return out + "\"";
}

std::string VocabularyCSV(const Json& vocabulary) {
  std::string out = "word,status,meanings,sentence,videoTitle,videoUrl,videoTime,savedAt,nextReviewAt,reviews,lapses\r\n";
  if (!vocabulary.is_array()) return out;
  for (const auto& e : vocabulary) {
    if (!e.is_object()) continue;
    std::string meanings;
    if (auto m = e.find("meanings"); m != e.end() && m->is_array()) {
      for (const auto& v : *m) {
        if (!v.is_string()) continue;
        if (!meanings.empty()) meanings += "; ";
        meanings += v.get<std::string>();
      }
    }
    std::string reviews, lapses;
    if (auto rs = e.find("reviewState"); rs != e.end() && rs->is_object()) {
      reviews = IntField(*rs, "reps");
      lapses = IntField(*rs, "lapses");
    }
    std::string saved = IsoTime(e, "savedAt");
    // An entry without a usable savedAt falls back to firstSeenAt, so the cell is empty only when
    // neither converts.
    if (saved.empty()) saved = IsoTime(e, "firstSeenAt");
    const std::string cells[] = {json::GetString(e, "word", json::GetString(e, "normalizedWord")),
                                 json::GetString(e, "status"),
                                 meanings,
                                 json::GetString(e, "sourceText"),
                                 json::GetString(e, "videoTitle"),
                                 json::GetString(e, "videoUrl"),
                                 IntField(e, "videoTime"),
                                 saved,
                                 IsoTime(e, "nextReviewAt"),
                                 reviews,
                                 lapses};
    for (size_t i = 0; i < std::size(cells); ++i) {
      if (i) out.push_back(',');
      out += CsvCell(cells[i]);
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace lumaread::exports
