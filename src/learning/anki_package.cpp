/*
 * Reads note types and field texts out of a flashcard package. OpenCollection does the shared
 * work: it picks the collection entry from the zip, unpacks it into a temp folder and opens it
 * read-only with SQLite, and the two public readers then query it. Each call unpacks the package
 * again, and the folder goes when the call returns. Failures along this path go through
 * Unreadable, so the caller sees one fixed message, while a readable package with no usable notes
 * gets a different one.
 */
#include "learning/anki_package.h"

#include <archive.h>
#include <archive_entry.h>
#include <sqlite3.h>
#include <strings.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>

#include "core/fs.h"
#include "core/json.h"
#include "core/log.h"

namespace lumaread::learning {

namespace stdfs = std::filesystem;

namespace {

// A collection larger than this is refused rather than unpacked (a package is a zip from outside).
constexpr int64_t kMaxCollectionBytes = int64_t(4) << 30;

// The detail reaches only the log, so callers cannot tell a damaged zip from a failed query by the
// error they get.
std::unexpected<Error> Unreadable(std::string_view detail) {
  log::Line(std::string("anki package: ") + std::string(detail));
  return Fail(std::string(kAnkiPackageUnreadable));
}

// archive_read_free also closes an open archive, so each early return in the functions below
// releases the file.
struct Reader {
  archive* a = archive_read_new();
  ~Reader() { archive_read_free(a); }
};

Status OpenZip(Reader& r, const stdfs::path& package) {
  archive_read_support_format_zip(r.a);
  if (archive_read_open_filename(r.a, package.c_str(), 1 << 16) != ARCHIVE_OK) {
    // libarchive may have no error text, and a string_view must not be built from a null pointer,
    // hence the fallback.
    return Unreadable(archive_error_string(r.a) ? archive_error_string(r.a) : "cannot open");
  }
  return Ok();
}

// The newest collection the package holds: newer packages also carry an older one that only
// asks to update the program.
Result<std::string> CollectionEntry(const stdfs::path& package) {
  Reader r;
  LR_TRY(OpenZip(r, package));
  constexpr std::array<std::string_view, 3> kNames = {"collection.anki21b", "collection.anki21", "collection.anki2"};
  size_t best = kNames.size();
  archive_entry* e = nullptr;
  int rc;
  while ((rc = archive_read_next_header(r.a, &e)) == ARCHIVE_OK) {
    const char* name = archive_entry_pathname(e);
    for (size_t i = 0; name && i < kNames.size(); ++i) {
      // A lower index is a newer layout, so the order of entries in the zip does not matter: with
      // collection.anki2 and collection.anki21b present, best ends as min(2, 0) = 0.
      if (kNames[i] == name) best = std::min(best, i);
    }
    archive_read_data_skip(r.a);
  }
  // Only a clean end of the archive is accepted; any other code refuses the package, even when a
  // collection name was already seen.
  if (rc != ARCHIVE_EOF) return Unreadable(archive_error_string(r.a) ? archive_error_string(r.a) : "damaged zip");
  if (best == kNames.size()) return Unreadable("no collection in the package");
  return std::string(kNames[best]);
}

// write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on from
// where the last call stopped until all n bytes are out.
Status WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Unreadable(std::string("cannot write the collection: ") + strerror(errno));
    }
    p += w;
    n -= size_t(w);
  }
  return Ok();
}

// Copies the entry to fd, through zstd when compressed.
Status ExtractEntry(const stdfs::path& package, const std::string& entry, bool zstd, int fd) {
  // libarchive reads forward only, and CollectionEntry had to pass the whole zip to choose, so the
  // package is opened a second time.
  Reader r;
  LR_TRY(OpenZip(r, package));
  archive_entry* e = nullptr;
  while (archive_read_next_header(r.a, &e) == ARCHIVE_OK) {
    if (entry != archive_entry_pathname(e)) continue;
    std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream*)> ds(zstd ? ZSTD_createDStream() : nullptr, ZSTD_freeDStream);
    if (zstd && (!ds || ZSTD_isError(ZSTD_initDStream(ds.get())))) return Unreadable("zstd");
    std::vector<char> in(1 << 16), out(zstd ? ZSTD_DStreamOutSize() : 0);
    // Counts unpacked bytes as they are produced rather than the size the zip declares, since a
    // small compressed entry can expand enormously.
    int64_t written = 0;
    size_t pending = 0;  // what zstd still expects of the current frame
    for (;;) {
      la_ssize_t n = archive_read_data(r.a, in.data(), in.size());
      if (n < 0) return Unreadable(archive_error_string(r.a) ? archive_error_string(r.a) : "damaged entry");
      if (n == 0) break;
      if (!zstd) {
        written += n;
        if (written > kMaxCollectionBytes) return Unreadable("collection too large");
        LR_TRY(WriteAll(fd, in.data(), size_t(n)));
        continue;
      }
      ZSTD_inBuffer ib{in.data(), size_t(n), 0};
      // One input chunk can fill several output buffers, so it is fed until zstd has taken all of
      // it. Output that did not fit by then stays inside zstd for the loop further down.
      while (ib.pos < ib.size) {
        ZSTD_outBuffer ob{out.data(), out.size(), 0};
        pending = ZSTD_decompressStream(ds.get(), &ob, &ib);
        if (ZSTD_isError(pending)) return Unreadable(std::string("zstd: ") + ZSTD_getErrorName(pending));
        written += int64_t(ob.pos);
        if (written > kMaxCollectionBytes) return Unreadable("collection too large");
        LR_TRY(WriteAll(fd, out.data(), ob.pos));
      }
    }
    // Output zstd still holds once all input is in (0: the frame is complete).
    while (zstd && pending != 0) {
      ZSTD_inBuffer ib{nullptr, 0, 0};
      ZSTD_outBuffer ob{out.data(), out.size(), 0};
      pending = ZSTD_decompressStream(ds.get(), &ob, &ib);
      if (ZSTD_isError(pending)) return Unreadable(std::string("zstd: ") + ZSTD_getErrorName(pending));
      LR_TRY(WriteAll(fd, out.data(), ob.pos));
      // No output and no input left means the frame still waits for bytes that are not there;
      // pending stays nonzero and the check below refuses the collection.
      if (ob.pos == 0) break;
    }
    if (zstd && pending != 0) return Unreadable("zstd: truncated collection");
    return Ok();
  }
  return Unreadable("collection entry vanished");
}

// The unpacked collection in a temp folder that goes with the object.
struct Collection {
  stdfs::path dir;
  sqlite3* db = nullptr;
  // The database is closed before its file is removed. sqlite3_close refuses while a statement is
  // still open, so a Statement must be declared after its Collection and thus be destroyed first.
  // The error_code overload keeps the destructor from throwing.
  ~Collection() {
    if (db) sqlite3_close(db);
    std::error_code ec;
    if (!dir.empty()) stdfs::remove_all(dir, ec);
  }
};

// Newer collections declare names with this collation; ASCII case folding is enough to read them.
int Unicase(void*, int an, const void* a, int bn, const void* b) {
  // SQLite passes lengths rather than terminated strings. On an equal prefix the shorter name
  // sorts first: "Basic" against "BASICS" gives 5 - 6 = -1.
  int r = strncasecmp(static_cast<const char*>(a), static_cast<const char*>(b), size_t(std::min(an, bn)));
  return r != 0 ? r : an - bn;
}

Status OpenCollection(const stdfs::path& package, Collection& c) {
  auto entry = CollectionEntry(package);
  if (!entry) return Fail(entry.error());
  std::error_code ec;
  auto tmp = fs::CreateTempDir(stdfs::temp_directory_path(ec), "lumaread-apkg-");
  if (!tmp) return Unreadable(tmp.error().message());
  // Handed over as soon as the folder exists, so that the destructor removes it whichever later
  // step fails.
  c.dir = *tmp;
  auto file = fs::CreateTempFile(c.dir, "collection-");
  if (!file) return Unreadable(file.error().message());
  // The entry name alone decides whether zstd is used. The status is looked at only after the
  // descriptor is closed, so a failed copy does not leak it.
  Status copied = ExtractEntry(package, *entry, *entry == "collection.anki21b", file->fd);
  ::close(file->fd);
  if (!copied) return copied;
  // SQLite does not read the file's content yet, so a file that is no database is noticed at the
  // first prepared statement. A handle may be set even on failure; the Collection closes it.
  if (sqlite3_open_v2(file->path.c_str(), &c.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    return Unreadable(c.db ? sqlite3_errmsg(c.db) : "sqlite");
  }
  // Has to come before the queries, because SQLite fails a statement that needs a collation the
  // connection does not know.
  sqlite3_create_collation_v2(c.db, "unicase", SQLITE_UTF8, nullptr, Unicase, nullptr);
  return Ok();
}

struct Statement {
  sqlite3_stmt* s = nullptr;
  ~Statement() { sqlite3_finalize(s); }
};

// st must be unused: a statement it already held would be overwritten without being finalized.
Status Prepare(sqlite3* db, const char* sql, Statement& st) {
  if (sqlite3_prepare_v2(db, sql, -1, &st.s, nullptr) != SQLITE_OK) return Unreadable(sqlite3_errmsg(db));
  return Ok();
}

std::string Text(sqlite3_stmt* s, int col) {
  // The text is fetched before its byte count, because the fetch may convert the value and change
  // the length. SQL NULL becomes an empty string.
  const unsigned char* t = sqlite3_column_text(s, col);
  return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(s, col))) : std::string();
}

// A failed query counts as a missing table, so NoteTypes then tries the older layout, whose own
// query reports a file that cannot be read.
bool HasTable(sqlite3* db, const char* name) {
  Statement st;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", -1, &st.s, nullptr) !=
      SQLITE_OK) {
    return false;
  }
  sqlite3_bind_text(st.s, 1, name, -1, SQLITE_STATIC);
  return sqlite3_step(st.s) == SQLITE_ROW;
}

// Note types as the collection defines them: tables in newer collections, JSON in col.models in
// older ones.
Result<std::map<int64_t, AnkiNoteType>> NoteTypes(sqlite3* db) {
  std::map<int64_t, AnkiNoteType> out;
  if (HasTable(db, "notetypes") && HasTable(db, "fields")) {
    Statement types, fields;
    LR_TRY(Prepare(db, "SELECT id, name FROM notetypes", types));
    while (sqlite3_step(types.s) == SQLITE_ROW) {
      int64_t id = sqlite3_column_int64(types.s, 0);
      out[id] = {id, Text(types.s, 1), {}, 0};
    }
    // Sorted by ord, so that appending leaves each type's names in field order.
    LR_TRY(Prepare(db, "SELECT ntid, ord, name FROM fields ORDER BY ntid, ord", fields));
    while (sqlite3_step(fields.s) == SQLITE_ROW) {
      auto it = out.find(sqlite3_column_int64(fields.s, 0));
      if (it != out.end()) it->second.fields.push_back(Text(fields.s, 2));
    }
    return out;
  }
  Statement col;
  LR_TRY(Prepare(db, "SELECT models FROM col LIMIT 1", col));
  if (sqlite3_step(col.s) != SQLITE_ROW) return Unreadable("no col row");
  auto models = ParseJson(Text(col.s, 0));
  if (!models || !models->is_object()) return Unreadable("note types are not JSON");
  for (const auto& [key, m] : models->items()) {
    if (!m.is_object()) continue;
    int64_t id = 0;
    if (m.contains("id") && m["id"].is_number_integer()) {
      id = m["id"].get<int64_t>();
    } else {
      // Without an integer id inside the object, its key serves as the id; a key that stoll cannot
      // convert drops the note type.
      try {
        id = std::stoll(key);
      } catch (...) {
        continue;
      }
    }
    AnkiNoteType t{id, m.value("name", std::string()), {}, 0};
    std::vector<std::pair<int64_t, std::string>> flds;
    if (auto f = m.find("flds"); f != m.end() && f->is_array()) {
      for (const auto& fld : *f) {
        if (!fld.is_object()) continue;
        // A field without an integer ord takes its position in the array.
        int64_t ord = fld.contains("ord") && fld["ord"].is_number_integer() ? fld["ord"].get<int64_t>() : int64_t(flds.size());
        flds.emplace_back(ord, fld.value("name", std::string()));
      }
    }
    std::stable_sort(flds.begin(), flds.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [ord, name] : flds) t.fields.push_back(std::move(name));
    out[id] = std::move(t);
  }
  return out;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  // Zero, surrogates and values past the Unicode range append nothing. For the rest, U+00E9 for
  // instance gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// The character reference at html[i] ('&'), decoded onto out; returns its length, 0 if none.
size_t Reference(std::string_view html, size_t i, std::string& out) {
  size_t end = html.find(';', i);
  // Leaves room for a name of nine characters; an ampersand whose semicolon is farther away is
  // plain text.
  if (end == std::string_view::npos || end - i > 10) return 0;
  std::string_view name = html.substr(i + 1, end - i - 1);
  // The references editors write most; others stay as written.
  static const std::map<std::string_view, std::string_view> kNamed = {
      {"nbsp", " "},          {"amp", "&"},           {"lt", "<"},            {"gt", ">"},
      {"quot", "\""},         {"apos", "'"},          {"rsquo", "\u2019"},    {"lsquo", "\u2018"},
      {"rdquo", "\u201D"},    {"ldquo", "\u201C"},    {"ndash", "\u2013"},    {"mdash", "\u2014"},
      {"hellip", "\u2026"},   {"eacute", "\u00E9"},   {"egrave", "\u00E8"},   {"aacute", "\u00E1"},
      {"agrave", "\u00E0"},   {"iacute", "\u00ED"},   {"oacute", "\u00F3"},   {"uacute", "\u00FA"},
      {"ccedil", "\u00E7"},   {"ntilde", "\u00F1"},   {"auml", "\u00E4"},     {"ouml", "\u00F6"},
      {"uuml", "\u00FC"},     {"iuml", "\u00EF"}};
  if (auto it = kNamed.find(name); it != kNamed.end()) {
    out += it->second;
    return end - i + 1;
  }
  if (name.size() >= 2 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return 0;
    uint32_t cp = 0;
    for (char c : digits) {
      int v = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10 : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (v < 0) return 0;
      cp = cp * (hex ? 16 : 10) + uint32_t(v);
      // Checked after each digit, so cp never grows enough to overflow 32 bits on the next one.
      if (cp > 0x10FFFF) return 0;
    }
    // The length is returned even when AppendUtf8 writes nothing, so "&#0;" disappears from the
    // text.
    AppendUtf8(out, cp == 0xA0 ? ' ' : cp);
    return end - i + 1;
  }
  return 0;
}

}  // namespace

// Markup is resolved in one pass into raw, and decoded characters are not looked at again:
// "&lt;tag&gt;" ends up as the text "<tag>" and is not dropped as a tag. A "[sound:", "<" or "&"
// without its closing character is kept as written.
std::string AnkiFieldText(std::string_view html) {
  std::string raw;
  raw.reserve(html.size());
  for (size_t i = 0; i < html.size();) {
    if (html.compare(i, 7, "[sound:") == 0) {
      size_t end = html.find(']', i);
      if (end != std::string_view::npos) {
        i = end + 1;
        continue;
      }
    }
    if (html[i] == '<') {
      size_t end = html.find('>', i);
      if (end != std::string_view::npos) {
        // The space keeps the words of "two<br>lines" apart; surplus ones go in the collapse
        // below.
        raw += ' ';
        i = end + 1;
        continue;
      }
    }
    if (html[i] == '&') {
      if (size_t n = Reference(html, i, raw)) {
        i += n;
        continue;
      }
    }
    raw += html[i++];
  }
  // Collapse runs of white space (a decoded no-break space is a plain one by now).
  std::string out;
  out.reserve(raw.size());
  bool space = false;
  for (char c : raw) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      // A space is only noted here and written before the next visible character, which drops
      // white space at both ends.
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

Result<std::vector<AnkiNoteType>> ReadAnkiNoteTypes(const stdfs::path& package) {
  Collection c;
  LR_TRY(OpenCollection(package, c));
  auto types = NoteTypes(c.db);
  if (!types) return Fail(types.error());
  Statement counts;
  LR_TRY(Prepare(c.db, "SELECT mid, COUNT(*) FROM notes GROUP BY mid", counts));
  while (sqlite3_step(counts.s) == SQLITE_ROW) {
    auto it = types->find(sqlite3_column_int64(counts.s, 0));
    if (it != types->end()) it->second.notes = sqlite3_column_int64(counts.s, 1);
  }
  std::vector<AnkiNoteType> out;
  for (auto& [id, t] : *types) {
    if (t.notes > 0 && !t.fields.empty()) out.push_back(std::move(t));
  }
  if (out.empty()) return Fail(std::string(kAnkiPackageEmpty));
  // Being stable, the sort leaves types with equally many notes in the map's order, by ascending
  // id.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.notes > b.notes; });
  return out;
}

// field counts from zero. An unknown note type gives an empty list, not an error, and repeated
// texts are kept.
Result<std::vector<std::string>> ReadAnkiField(const stdfs::path& package, int64_t noteType, size_t field) {
  Collection c;
  LR_TRY(OpenCollection(package, c));
  Statement notes;
  LR_TRY(Prepare(c.db, "SELECT flds FROM notes WHERE mid = ? ORDER BY id", notes));
  sqlite3_bind_int64(notes.s, 1, noteType);
  std::vector<std::string> out;
  while (sqlite3_step(notes.s) == SQLITE_ROW) {
    std::string flds = Text(notes.s, 0);
    size_t start = 0;
    // Steps over one separator per field before the wanted one. With "a", "b", "c" joined by 0x1F
    // and field 1, the separator at 1 moves start to 2 and end is 3, giving "b". A note with too
    // few fields leaves start at npos and is skipped.
    for (size_t k = 0; k < field && start != std::string::npos; ++k) {
      size_t sep = flds.find('\x1f', start);
      start = sep == std::string::npos ? sep : sep + 1;
    }
    if (start == std::string::npos) continue;
    size_t end = flds.find('\x1f', start);
    std::string text = AnkiFieldText(std::string_view(flds).substr(start, end == std::string::npos ? end : end - start));
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

}  // namespace lumaread::learning
