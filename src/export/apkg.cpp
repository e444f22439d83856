/*
 * Builds an Anki package: a zip holding a SQLite collection, a JSON map of media names, and the
 * media files under numbered names. WriteAnkiPackage first has WriteCollection fill a database in
 * a temporary directory, then packs its bytes and the media into a temporary file, and renames
 * that over the target as the last step. The field list, templates, styling and note type id are
 * shared by the rows and the note type JSON, so they must change together. Small guard structs
 * release the handles and temporary files on every return path.
 */
#include "export/apkg.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/fs.h"

namespace lumaread::exports {

namespace stdfs = std::filesystem;

// The order is part of the format: note values are matched to these names by position, and the
// first one is the sort field. The card templates refer to the same names, so renaming one here
// means renaming it there.
const std::vector<std::string>& NoteTypeFields() {
  static const std::vector<std::string> fields = {"Word",  "Meaning", "Sentence", "Translation",
                                                  "Audio", "Picture", "Source",   "Key"};
  return fields;
}

std::string CardFrontTemplate() {
  // The {{#Picture}} section is rendered only when the field has content, so a note without a
  // picture leaves no empty box.
  return "<div class=\"word\">{{Word}}</div>\n{{#Picture}}<div class=\"picture\">{{Picture}}</div>{{/Picture}}\n"
         "<div class=\"sentence\">{{Sentence}}</div>\n{{Audio}}";
}

std::string CardBackTemplate() {
  // {{FrontSide}} repeats the rendered front, so the answer appears below the question. The
  // translation has its own section because it may be empty.
  return "{{FrontSide}}\n<hr id=\"answer\">\n<div class=\"meaning\">{{Meaning}}</div>\n"
         "{{#Translation}}<div class=\"translation\">{{Translation}}</div>{{/Translation}}\n"
         "<div class=\"source\">{{Source}}</div>";
}

std::string CardCSS() {
  return ".card { font-family: sans-serif; font-size: 20px; text-align: center; color: #1f2328; background: #fff; }\n"
         ".word { font-size: 32px; font-weight: 600; margin-bottom: 12px; }\n"
         ".picture img { max-width: 100%; max-height: 40vh; border-radius: 6px; }\n"
         ".sentence { margin: 12px 0; } .sentence b { color: #0b6bcb; }\n"
         ".meaning { text-align: left; display: inline-block; }\n"
         ".translation { color: #57606a; margin-top: 10px; } .source { color: #8c959f; font-size: 14px; margin-top: 12px; }\n";
}

// Drops the angle brackets and what stands between them: "<b>run</b>" becomes "run". Entities such
// as &amp; are not decoded.
std::string StripHtml(std::string_view html) {
  std::string out;
  bool in_tag = false;
  for (char c : html) {
    if (c == '<') in_tag = true;
    else if (c == '>') in_tag = false;
    else if (!in_tag) out.push_back(c);
  }
  return out;
}

// Takes the first four bytes of the SHA-1 digest as a big-endian number, so the result lies
// between 0 and 2^32 - 1. Each byte is widened before the shift; in a plain int, a high first byte
// would run into the sign bit. Anki compares this value to find notes with the same first field.
int64_t FieldChecksum(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha1(), nullptr);
  return (int64_t(md[0]) << 24) | (int64_t(md[1]) << 16) | (int64_t(md[2]) << 8) | int64_t(md[3]);
}

Json NoteTypeJson(int64_t deck_id, int64_t now_sec) {
  Json flds = Json::array();
  // Numbers the fields in list order, which must agree with the order in which WriteCollection
  // joins their values.
  int ord = 0;
  for (const auto& name : NoteTypeFields()) {
    flds.push_back({{"name", name}, {"ord", ord++}, {"sticky", false}, {"rtl", false},
                    {"font", "Arial"}, {"size", 20}, {"media", Json::array()}});
  }
  Json tmpl = {{"name", "Word from video"}, {"ord", 0}, {"qfmt", CardFrontTemplate()},
               {"afmt", CardBackTemplate()}, {"did", nullptr}, {"bqfmt", ""}, {"bafmt", ""}};
  // The id is fixed, so each package describes the same note type. A usn of -1 marks a change not
  // yet synced, and sortf 0 selects the first field for sorting. The req entry says that template
  // 0 makes a card when field 0 is filled.
  return {{"id", kNoteTypeID},
          {"name", kNoteTypeName},
          {"type", 0},
          {"mod", now_sec},
          {"usn", -1},
          {"sortf", 0},
          {"did", deck_id},
          {"tmpls", Json::array({tmpl})},
          {"flds", flds},
          {"css", CardCSS()},
          {"latexPre", "\\documentclass[12pt]{article}\n\\special{papersize=3in,5in}\n\\usepackage{amssymb,amsmath}\n"
                       "\\pagestyle{empty}\n\\setlength{\\parindent}{0in}\n\\begin{document}\n"},
          {"latexPost", "\\end{document}"},
          {"latexsvg", false},
          {"tags", Json::array()},
          {"vers", Json::array()},
          {"req", Json::array({Json::array({0, "any", Json::array({0})})})}};
}

namespace {

// The inserts below name no columns, so they depend on the column order here. The sfld column is
// declared integer although it receives text: SQLite then stores number-like words as numbers,
// which sort by value, and keeps the rest as text.
constexpr const char* kSchema = R"sql(
CREATE TABLE col (id integer primary key, crt integer not null, mod integer not null, scm integer not null,
  ver integer not null, dty integer not null, usn integer not null, ls integer not null, conf text not null,
  models text not null, decks text not null, dconf text not null, tags text not null);
CREATE TABLE notes (id integer primary key, guid text not null, mid integer not null, mod integer not null,
  usn integer not null, tags text not null, flds text not null, sfld integer not null, csum integer not null,
  flags integer not null, data text not null);
CREATE TABLE cards (id integer primary key, nid integer not null, did integer not null, ord integer not null,
  mod integer not null, usn integer not null, type integer not null, queue integer not null, due integer not null,
  ivl integer not null, factor integer not null, reps integer not null, lapses integer not null,
  left integer not null, odue integer not null, odid integer not null, flags integer not null, data text not null);
CREATE TABLE revlog (id integer primary key, cid integer not null, usn integer not null, ease integer not null,
  ivl integer not null, lastIvl integer not null, factor integer not null, time integer not null, type integer not null);
CREATE TABLE graves (usn integer not null, oid integer not null, type integer not null);
CREATE INDEX ix_notes_usn on notes (usn);
CREATE INDEX ix_cards_usn on cards (usn);
CREATE INDEX ix_revlog_usn on revlog (usn);
CREATE INDEX ix_cards_nid on cards (nid);
CREATE INDEX ix_cards_sched on cards (did, queue, due);
CREATE INDEX ix_revlog_cid on revlog (cid);
CREATE INDEX ix_notes_csum on notes (csum);
)sql";

// Derives the id from the name with a 32-bit FNV-1a hash, whose multiplication wraps by design, so
// exporting the same name again gives the same id. The hash is cut to six decimal digits and added
// to a fixed base: an empty name leaves 2166136261, which ends in 136261, and gives 1735689737261.
int64_t DeckID(std::string_view name) {
  uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return 1735689600000 + 1000 + int64_t(h % 1000000);
}

Json DeckJson(int64_t id, const std::string& name, int64_t now_sec) {
  // The conf value 1 refers to the options group that DeckConfJson stores under the key "1"; the
  // two must stay in step.
  return {{"id", id}, {"name", name}, {"mod", now_sec}, {"usn", -1}, {"lrnToday", {0, 0}},
          {"revToday", {0, 0}}, {"newToday", {0, 0}}, {"timeToday", {0, 0}}, {"collapsed", false},
          {"browserCollapsed", false}, {"desc", ""}, {"dyn", 0}, {"conf", 1}, {"extendNew", 0},
          {"extendRev", 0}};
}

// The group is keyed by its own id written as text. Learning delays are in minutes, intervals in
// days, and the initial factor in thousandths, so 2500 means 250 percent.
Json DeckConfJson(int64_t now_sec) {
  return {{"1",
           {{"id", 1}, {"name", "Default"}, {"mod", now_sec}, {"usn", -1}, {"maxTaken", 60},
            {"autoplay", true}, {"timer", 0}, {"replayq", true}, {"dyn", false},
            {"new", {{"delays", {1, 10}}, {"ints", {1, 4, 0}}, {"initialFactor", 2500}, {"order", 1},
                     {"perDay", 20}, {"bury", false}}},
            {"rev", {{"perDay", 200}, {"ease4", 1.3}, {"ivlFct", 1}, {"maxIvl", 36500}, {"bury", false},
                     {"hardFactor", 1.2}}},
            {"lapse", {{"delays", {10}}, {"mult", 0}, {"minInt", 1}, {"leechFails", 8}, {"leechAction", 1}}}}}};
}

struct Db {
  sqlite3* db = nullptr;
  // SQLite refuses to close a connection that still has open statements, so each Stmt must be
  // declared after its Db and is then destroyed before it. The handle may be set even when opening
  // failed, which is why only null is tested.
  ~Db() { if (db) sqlite3_close(db); }
};

Status Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // The message belongs to SQLite, so it is copied before being freed.
    std::string msg = err ? err : "unknown";
    sqlite3_free(err);
    return Fail("anki collection: " + msg);
  }
  return Ok();
}

struct Stmt {
  sqlite3_stmt* s = nullptr;
  ~Stmt() { if (s) sqlite3_finalize(s); }
};

// Writes one collection row, then one note and one card for each entry of the spec. Any error
// returns without a commit and leaves an unusable file, which the caller removes with its
// directory.
Status WriteCollection(const PackageSpec& spec, const stdfs::path& file) {
  Db db;
  if (sqlite3_open(file.c_str(), &db.db) != SQLITE_OK) return Fail("anki collection: cannot create");
  // Journal and syncing cost time and protect only a file that is thrown away on failure.
  LR_TRY(Exec(db.db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"));
  LR_TRY(Exec(db.db, kSchema));
  LR_TRY(Exec(db.db, "BEGIN"));
  const int64_t now_sec = spec.now_ms / 1000;
  const int64_t deck_id = DeckID(spec.deck_name);
  // Both maps are keyed by the id as decimal text and repeat that id inside the value. Deck 1 is
  // included as the default deck.
  Json decks = {{"1", DeckJson(1, "Default", now_sec)}, {std::to_string(deck_id), DeckJson(deck_id, spec.deck_name, now_sec)}};
  Json models = {{std::to_string(kNoteTypeID), NoteTypeJson(deck_id, now_sec)}};
  // Cards take the positions 1 to n below, so the next free one is n + 1.
  Json conf = {{"nextPos", int64_t(spec.notes.size()) + 1}, {"estTimes", true}, {"activeDecks", {1}},
               {"sortType", "noteFld"}, {"timeLim", 0}, {"sortBackwards", false}, {"addToCur", true},
               {"curDeck", deck_id}, {"newSpread", 0}, {"dueCounts", true}, {"curModel", kNoteTypeID},
               {"collapseTime", 1200}};
  {
    Stmt st;
    sqlite3_prepare_v2(db.db,
                       "INSERT INTO col VALUES (1, ?1, ?2, ?2, 11, 0, 0, 0, ?3, ?4, ?5, ?6, '{}')", -1, &st.s,
                       nullptr);
    const std::string c = DumpJson(conf), m = DumpJson(models), d = DumpJson(decks), dc = DumpJson(DeckConfJson(now_sec));
    // The creation time is in seconds, while the next value is in milliseconds and fills both the
    // mod and scm columns.
    sqlite3_bind_int64(st.s, 1, now_sec);
    sqlite3_bind_int64(st.s, 2, spec.now_ms);
    sqlite3_bind_text(st.s, 3, c.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st.s, 4, m.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st.s, 5, d.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st.s, 6, dc.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st.s) != SQLITE_DONE) return Fail("anki collection: col row");
  }
  Stmt note, card;
  sqlite3_prepare_v2(db.db, "INSERT INTO notes VALUES (?1, ?2, ?3, ?4, -1, ?5, ?6, ?7, ?8, 0, '')", -1, &note.s, nullptr);
  sqlite3_prepare_v2(db.db, "INSERT INTO cards VALUES (?1, ?2, ?3, 0, ?4, -1, 0, 0, ?5, 0, 0, 0, 0, 0, 0, 0, 0, '')", -1,
                     &card.s, nullptr);
  int64_t pos = 0;
  for (const auto& n : spec.notes) {
    // Values are told apart only by position, so a note with too few or too many would shift its
    // content into the wrong fields.
    if (n.fields.size() != NoteTypeFields().size()) return Fail("anki collection: wrong number of fields");
    std::string flds;
    for (size_t i = 0; i < n.fields.size(); ++i) {
      // Anki keeps all fields in one column, separated by the 0x1f control character; eight fields
      // give seven separators.
      if (i) flds.push_back('\x1f');
      flds += n.fields[i];
    }
    const std::string sort = StripHtml(n.fields[0]);
    // The outer blanks let a search for a tag surrounded by blanks find the first and last one
    // too: "a b" is stored as " a b ".
    const std::string tags = n.tags.empty() ? "" : " " + n.tags + " ";
    // Counting up from the export time keeps ids unique within each table: with now_ms 5000, three
    // notes get 5000, 5001 and 5002. A note and its card may share a number because they live in
    // different tables.
    const int64_t nid = spec.now_ms + pos, cid = spec.now_ms + pos;
    ++pos;
    // A statement that has run must be reset before new values can be bound. The old bindings
    // survive the reset, so every parameter is set again in each round.
    sqlite3_reset(note.s);
    sqlite3_bind_int64(note.s, 1, nid);
    sqlite3_bind_text(note.s, 2, n.guid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(note.s, 3, kNoteTypeID);
    sqlite3_bind_int64(note.s, 4, now_sec);
    sqlite3_bind_text(note.s, 5, tags.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(note.s, 6, flds.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(note.s, 7, sort.c_str(), -1, SQLITE_TRANSIENT);
    // The checksum is taken from the same stripped text as the sort field, so markup in the word
    // does not hide a duplicate.
    sqlite3_bind_int64(note.s, 8, FieldChecksum(sort));
    if (sqlite3_step(note.s) != SQLITE_DONE) return Fail("anki collection: note row");
    sqlite3_reset(card.s);
    sqlite3_bind_int64(card.s, 1, cid);
    sqlite3_bind_int64(card.s, 2, nid);
    sqlite3_bind_int64(card.s, 3, deck_id);
    sqlite3_bind_int64(card.s, 4, now_sec);
    // The counter has already moved on, so the first card is due at position 1, not 0.
    sqlite3_bind_int64(card.s, 5, pos);
    if (sqlite3_step(card.s) != SQLITE_DONE) return Fail("anki collection: card row");
  }
  return Exec(db.db, "COMMIT");
}

struct Writer {
  archive* a = archive_write_new();
  ~Writer() { archive_write_free(a); }
};

// The size has to be known before the header is written, so the content is passed in whole. The
// header call is done with the entry when it returns, so the entry is freed before the result is
// looked at, and no path leaks it.
Status AddEntry(archive* a, const std::string& name, std::string_view bytes) {
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, name.c_str());
  archive_entry_set_size(e, int64_t(bytes.size()));
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  int rc = archive_write_header(a, e);
  archive_entry_free(e);
  if (rc != ARCHIVE_OK) return Fail(std::string("anki package: ") + archive_error_string(a));
  if (!bytes.empty() && archive_write_data(a, bytes.data(), bytes.size()) < 0) {
    return Fail(std::string("anki package: ") + archive_error_string(a));
  }
  return Ok();
}

}  // namespace

Status WriteAnkiPackage(const PackageSpec& spec, const stdfs::path& out) {
  // Temporary files are placed beside the target because a rename works only within one file
  // system. A bare file name has no parent, so the current directory stands in.
  const stdfs::path dir = out.parent_path().empty() ? stdfs::path(".") : out.parent_path();
  auto work = fs::CreateTempDir(dir, ".apkg-");
  if (!work) return Wrap("anki package", work.error());
  struct Cleanup {
    stdfs::path p;
    ~Cleanup() { std::error_code ec; stdfs::remove_all(p, ec); }
  } cleanup{*work};

  const stdfs::path collection = *work / "collection.anki2";
  LR_TRY(WriteCollection(spec, collection));
  // By now WriteCollection has closed the database, so the file is complete on reading.
  auto col_bytes = fs::ReadFile(collection);
  if (!col_bytes) return Wrap("anki package", col_bytes.error());

  Json map = Json::object();
  // Maps each archive name to the real one, for instance "0" to the first clip. The loop that adds
  // the files must use the same indexes.
  for (size_t i = 0; i < spec.media.size(); ++i) map[std::to_string(i)] = spec.media[i].name;

  auto tmp = fs::CreateTempFile(dir);
  if (!tmp) return Wrap("anki package", tmp.error());
  bool renamed = false;
  struct TmpGuard {
    fs::TempFile& t;
    bool& renamed;
    // Closes the descriptor on every path, and deletes the temporary file unless it has become the
    // target.
    ~TmpGuard() {
      if (t.fd >= 0) ::close(t.fd);
      if (!renamed) { std::error_code ec; stdfs::remove(t.path, ec); }
    }
  } guard{*tmp, renamed};
  {
    Writer w;
    archive_write_set_format_zip(w.a);
    // Stored, not deflated: clips and frames are compressed already, and
    // libarchive takes the method only for the whole archive.
    archive_write_set_format_option(w.a, "zip", "compression", "store");
    // Opening by descriptor leaves ownership with the guard: libarchive does not close it, so it
    // is still usable for the fsync below.
    if (archive_write_open_fd(w.a, tmp->fd) != ARCHIVE_OK) return Fail("anki package: cannot open output");
    LR_TRY(AddEntry(w.a, "collection.anki2", *col_bytes));
    LR_TRY(AddEntry(w.a, "media", DumpJson(map)));
    for (size_t i = 0; i < spec.media.size(); ++i) {
      // Files are read one at a time, so memory holds a single one, of at most 64 MiB, besides the
      // collection.
      auto bytes = fs::ReadFile(spec.media[i].path, 64 << 20);
      if (!bytes) return Wrap("anki package: media " + spec.media[i].name, bytes.error());
      LR_TRY(AddEntry(w.a, std::to_string(i), *bytes));
    }
    // Closing writes the zip's central directory, without which the archive cannot be read. It is
    // done here because the destructor would ignore a failure.
    if (archive_write_close(w.a) != ARCHIVE_OK) return Fail(std::string("anki package: ") + archive_error_string(w.a));
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an incomplete file.
  if (::fsync(tmp->fd) != 0) return Fail("anki package: cannot write the file");
  std::error_code ec;
  // An existing package is replaced in one step, and stays untouched if anything earlier failed.
  stdfs::rename(tmp->path, out, ec);
  if (ec) return Fail("anki package: " + ec.message());
  renamed = true;
  return Ok();
}

}  // namespace lumaread::exports
