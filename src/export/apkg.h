#pragma once

// Writing an Anki package: a zip holding the SQLite collection
// ("collection.anki2", schema 11), the media map "media" (JSON, member number
// -> file name) and the media files under their numbers.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace lumaread::exports {

// Our note type: its name, field names (in order) and the stable id that lets
// a second import update the same type instead of adding a copy.
inline constexpr const char* kNoteTypeName = "Lumaread word";
inline constexpr int64_t kNoteTypeID = 1735689600001;
const std::vector<std::string>& NoteTypeFields();  // Word, Meaning, Sentence, ...
std::string CardFrontTemplate();
std::string CardBackTemplate();
std::string CardCSS();

struct AnkiNote {
  std::string guid;                 // stable per word, so re-imports update it
  std::vector<std::string> fields;  // one per NoteTypeFields(), HTML
  std::string tags;                 // space-separated
};

struct MediaFile {
  std::string name;             // the name the fields refer to
  std::filesystem::path path;   // where it is now
};

struct PackageSpec {
  std::string deck_name = "Lumaread";
  int64_t now_ms = 0;
  std::vector<AnkiNote> notes;
  std::vector<MediaFile> media;
};

// Writes the package to out through a temporary file in out's folder, renamed
// into place only once complete.
Status WriteAnkiPackage(const PackageSpec& spec, const std::filesystem::path& out);

// The note type as the collection's "models" value describes it (also used
// for the add-on API's createModel).
Json NoteTypeJson(int64_t deck_id, int64_t now_sec);

// First field stripped of markup, as the collection's sort field and checksum use it.
std::string StripHtml(std::string_view html);
// The first 8 hex digits of SHA-1 of text, as a number (the notes.csum column).
int64_t FieldChecksum(std::string_view text);

}  // namespace lumaread::exports
