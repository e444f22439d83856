#pragma once

// Reading the notes of a flashcard package (.apkg / .colpkg: a zip holding a SQLite collection,
// "collection.anki21b" zstd-compressed in newer packages, else "collection.anki21" or
// "collection.anki2") for the known-word import: its note types with their fields, then the plain
// text of one field of every note of a type.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace lumaread::learning {

// Refusals the page translates; details go to the log.
inline constexpr std::string_view kAnkiPackageUnreadable = "无法读取这个 Anki 包";
inline constexpr std::string_view kAnkiPackageEmpty = "这个 Anki 包里没有笔记";

struct AnkiNoteType {
  int64_t id = 0;
  std::string name;
  std::vector<std::string> fields;  // in field order
  int64_t notes = 0;
};

// The package's note types that have notes, the most notes first.
Result<std::vector<AnkiNoteType>> ReadAnkiNoteTypes(const std::filesystem::path& package);

// The plain text of field `field` of every note of type `noteType`, in note order; empty texts
// are left out.
Result<std::vector<std::string>> ReadAnkiField(const std::filesystem::path& package, int64_t noteType, size_t field);

// A field as text: tags dropped (a line break or block end becomes a space), sound and image
// references removed, character references decoded, white space collapsed.
std::string AnkiFieldText(std::string_view html);

}  // namespace lumaread::learning
