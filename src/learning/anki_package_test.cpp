/*
 * Builds small packages in a temp folder and reads them back through the public functions.
 * Collection writes a SQLite file in either layout and returns its bytes, Zstd compresses them
 * where needed, and Zip stores them under the entry names the reader looks for. Both layouts hold
 * the same notes, so a single set of expectations covers every package.
 */
#include "learning/anki_package.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zstd.h>

#include "core/fs.h"
#include "tests/support/temp_dir.h"

namespace lumaread::learning {
namespace {

namespace stdfs = std::filesystem;
using lumaread::testing::TempDir;

// Returns void because gtest's ASSERT macros need that. A failure ends only this helper, and the
// calling function carries on.
void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << "\n" << sql;
}

// A collection in the older layout (note types as JSON in col.models) or the newer one (tables,
// names under the "unicase" collation); two note types, one note of "Basic" with HTML.
std::string Collection(const stdfs::path& dir, bool newer) {
  stdfs::path file = dir / (newer ? "new.db" : "old.db");
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  Exec(db, "CREATE TABLE notes (id integer primary key, guid text, mid integer, mod integer, usn integer, tags text, "
           "flds text, sfld text, csum integer, flags integer, data text)");
  if (newer) {
    // The collation the newer layout declares; the reader must bring its own.
    sqlite3_create_collation(db, "unicase", SQLITE_UTF8, nullptr,
                             [](void*, int an, const void* a, int bn, const void* b) {
                               return std::string(static_cast<const char*>(a), an)
                                   .compare(std::string(static_cast<const char*>(b), bn));
                             });
    Exec(db, "CREATE TABLE notetypes (id integer primary key, name text not null collate unicase, mtime_secs integer, "
             "usn integer, config blob)");
    Exec(db, "CREATE TABLE fields (ntid integer, ord integer, name text not null collate unicase, config blob, "
             "primary key (ntid, ord))");
    // "Unused" has a field but no notes, so only the note count can keep it out of the result. The
    // field rows below put Back before Front on purpose, so the reader must order them by ord.
    Exec(db, "INSERT INTO notetypes VALUES (1, 'Basic', 0, 0, x''), (2, 'Vocab', 0, 0, x''), (3, 'Unused', 0, 0, x'')");
    Exec(db, "INSERT INTO fields VALUES (1, 1, 'Back', x''), (1, 0, 'Front', x''), (2, 0, 'Word', x''), "
             "(2, 1, 'Meaning', x''), (2, 2, 'Audio', x''), (3, 0, 'X', x'')");
  } else {
    Exec(db, "CREATE TABLE col (id integer primary key, models text)");
    // The third note type has no "id", which sends the reader to the object's key, and its field
    // list is empty.
    Exec(db, R"(INSERT INTO col VALUES (1, '{"1": {"id": 1, "name": "Basic", "flds": [{"name": "Back", "ord": 1}, )"
             R"({"name": "Front", "ord": 0}]}, "2": {"id": 2, "name": "Vocab", "flds": [{"name": "Word", "ord": 0}, )"
             R"({"name": "Meaning", "ord": 1}, {"name": "Audio", "ord": 2}]}, "3": {"name": "Unused", "flds": []}}'))");
  }
  // char(31) is the separator between fields. Type 2 has four notes and type 1 has one, which
  // fixes the expected order of types. None of the four yields text for the third field: note 10
  // has only a sound there, note 11 an empty string, and notes 12 and 13 have fewer than three
  // fields.
  Exec(db, "INSERT INTO notes (id, mid, flds) VALUES "
           "(10, 2, 'ephemeral' || char(31) || 'short-lived' || char(31) || '[sound:e.mp3]'), "
           "(11, 2, '<b>ubiquitous</b>&nbsp;' || char(31) || 'everywhere' || char(31) || ''), "
           "(12, 2, '<div>caf&eacute;&#233;</div><br>' || char(31) || 'x'), "
           "(13, 2, 'lonely'), "
           "(14, 1, 'front' || char(31) || 'back')");
  // Closed before the file is read back, so the bytes are those of a finished database.
  sqlite3_close(db);
  auto bytes = fs::ReadFile(file);
  EXPECT_TRUE(bytes);
  return bytes ? *bytes : "";
}

std::string Zstd(const std::string& bytes) {
  // ZSTD_compressBound gives the worst-case size, so the buffer cannot be too small; it is cut to
  // the real length afterwards.
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

void Zip(const stdfs::path& file, const std::vector<std::pair<std::string, std::string>>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
  for (const auto& [name, bytes] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, int64_t(bytes.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK);
    archive_write_data(a, bytes.data(), bytes.size());
    archive_entry_free(e);
  }
  // The zip's central directory is written on closing, so the file is not a complete package
  // before this.
  archive_write_close(a);
  archive_write_free(a);
}

TEST(AnkiPackage, NoteTypesAndFieldsOfBothLayouts) {
  TempDir dir;
  // The dummy older collection a newer package carries must lose to the compressed one.
  const std::string dummy = Collection(dir.path(), false);
  stdfs::remove(dir / "old.db");
  // The entries reading "not sqlite" stand where a better collection is also present, so choosing
  // the wrong one makes the case fail instead of passing by luck.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  const Case cases[] = {
      {"older", {{"collection.anki2", dummy}, {"media", "{}"}}},
      {"anki21", {{"collection.anki2", "not sqlite"}, {"collection.anki21", dummy}}},
      {"newer", {{"collection.anki2", "not sqlite"}, {"collection.anki21b", Zstd(Collection(dir.path(), true))}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::path pkg = dir / (std::string(c.name) + ".apkg");
    Zip(pkg, c.entries);
    auto types = ReadAnkiNoteTypes(pkg);
    ASSERT_TRUE(types) << types.error().message();
    ASSERT_EQ(types->size(), 2u);  // the note type without notes is left out
    EXPECT_EQ((*types)[0].name, "Vocab");
    EXPECT_EQ((*types)[0].notes, 4);
    EXPECT_EQ((*types)[0].fields, (std::vector<std::string>{"Word", "Meaning", "Audio"}));
    EXPECT_EQ((*types)[1].fields, (std::vector<std::string>{"Front", "Back"}));

    auto words = ReadAnkiField(pkg, (*types)[0].id, 0);
    ASSERT_TRUE(words) << words.error().message();
    // Note 12 spells the same letter once by name and once by number, and both must decode alike.
    // The order is that of the note ids.
    EXPECT_EQ(*words, (std::vector<std::string>{"ephemeral", "ubiquitous", "caf\u00E9\u00E9", "lonely"}));
    auto audio = ReadAnkiField(pkg, (*types)[0].id, 2);  // sound references and missing fields give nothing
    ASSERT_TRUE(audio);
    EXPECT_TRUE(audio->empty());
  }
}

// Each file is refused at a different point: text.apkg is no zip, nocollection.apkg has no known
// entry name, badzstd.apkg fails in decompression, empty.apkg opens as a database without tables,
// and missing.apkg does not exist. The caller must see the same message for all of them.
TEST(AnkiPackage, RefusesWhatIsNotAPackage) {
  TempDir dir;
  ASSERT_TRUE(fs::WriteFileAtomic(dir / "text.apkg", "hello"));
  Zip(dir / "nocollection.apkg", {{"media", "{}"}});
  Zip(dir / "badzstd.apkg", {{"collection.anki21b", "\x28\xb5\x2f\xfd garbage"}});
  Zip(dir / "empty.apkg", {{"collection.anki2", ""}});
  for (const char* name : {"text.apkg", "nocollection.apkg", "badzstd.apkg", "empty.apkg", "missing.apkg"}) {
    auto r = ReadAnkiNoteTypes(dir / name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), kAnkiPackageUnreadable) << name;
  }
}

TEST(AnkiPackage, FieldText) {
  // Covers what is kept as well as what is dropped: "&#0;" vanishes, while the malformed "&#xZZ;",
  // the unknown name and the lone "<" stay as written.
  const std::pair<const char*, const char*> cases[] = {
      {"<b>word</b>", "word"},
      {"two<br>lines", "two lines"},
      {"&lt;tag&gt; &amp; &quot;q&quot; &#39;a&#x27;", "<tag> & \"q\" 'a'"},
      {"&#8212;&#0;&#xZZ;", "\xE2\x80\x94&#xZZ;"},
      {"don&rsquo;t na&iuml;ve &unknown;", "don\u2019t na\u00EFve &unknown;"},
      {"  spaced\t\n out&nbsp;&#160; ", "spaced out"},
      {"[sound:x.mp3]word[sound:y]", "word"},
      {"<img src=\"a.jpg\">", ""},
      {"a < b", "a < b"},
  };
  for (const auto& [html, text] : cases) EXPECT_EQ(AnkiFieldText(html), text) << html;
}

}  // namespace
}  // namespace lumaread::learning
