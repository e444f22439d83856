#pragma once

// The whole vocabulary as a plain file: JSON (the entries as they are stored,
// every field kept) or CSV (one row a word, for spreadsheets).

#include <string>

#include "core/json.h"

namespace lumaread::exports {

std::string VocabularyJSON(const Json& vocabulary);
// Header "word,status,meanings,sentence,videoTitle,videoUrl,videoTime,
// savedAt,nextReviewAt,reviews,lapses"; times as UTC ISO 8601. Cells that a
// spreadsheet would run as a formula are prefixed with "'".
std::string VocabularyCSV(const Json& vocabulary);
std::string CsvCell(std::string_view text);

}  // namespace lumaread::exports
