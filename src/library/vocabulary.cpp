// Vocabulary rows: one JSON entry per word, kept exactly as the front end sent it.

#include <charconv>
#include <deque>
#include <unordered_map>

#include "library/json_scan.h"
#include "library/store.h"
#include "library/store_db.h"

namespace lumaread::library {

namespace {

// The word is owned because it is decoded from JSON, while payload is a view into the caller's
// text, which must outlive the row. updated_at is the key for newest-first order.
struct VocabRow {
  std::string word;
  std::string_view payload;
  int64_t updated_at = 0;
};

// A time field: absent or null gives 0; anything but a whole number that fits
// 64 bits is refused.
bool ReadWholeNumber(std::string_view raw, int64_t& out) {
  if (raw == "null") {
    out = 0;
    return true;
  }
  // Rejects fractions, exponents and quoted numbers, so 1.5, 1e3 and "5" all fail.
  if (raw.find_first_of(".eE\"") != std::string_view::npos) return false;
  auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), out);
  // The whole text must be consumed and fit: 99999999999999999999 is out of range for 64 bits and
  // is refused.
  return ec == std::errc() && ptr == raw.data() + raw.size();
}

// Checks one array element and fills row from it. It returns false when the element is not an
// object, a time field is not a whole number, or the word is missing, null, empty or not a string.
// members and storage are scratch space that callers reuse between entries; storage is cleared
// here, and row keeps nothing that points into it.
bool ReadEntry(std::string_view element, int64_t now, VocabRow& row, std::vector<jsonscan::Member>& members,
               std::deque<std::string>& storage) {
  storage.clear();
  if (!jsonscan::ObjectMembers(element, members, storage)) return false;
  std::string_view word_raw;
  int64_t last_seen = 0;
  int64_t saved = 0;
  for (const auto& m : members) {  // later duplicates overwrite earlier ones
    if (m.key == "normalizedWord") {
      word_raw = m.value;
    } else if (m.key == "lastSeenAt") {
      if (!ReadWholeNumber(m.value, last_seen)) return false;
    } else if (m.key == "savedAt") {
      if (!ReadWholeNumber(m.value, saved)) return false;
    }
  }
  // An absent key leaves word_raw empty, while a JSON null arrives as the text null, so both are
  // tested.
  if (word_raw.empty() || word_raw == "null") return false;
  auto word = jsonscan::DecodeString(word_raw);
  if (!word || word->empty()) return false;
  row.word = std::move(*word);
  row.payload = element;
  // Zero and negative times count as missing. With lastSeenAt 0 and savedAt 900 the row gets 900;
  // with neither set it gets now.
  row.updated_at = last_seen > 0 ? last_seen : (saved > 0 ? saved : now);
  return true;
}

// Calls `fn(word, payload)` for every stored row, in no particular order.
template <typename Fn>
Status ForEachVocabularyRow(Database::Conn& conn, Fn&& fn) {
  auto s = conn.Prepare("SELECT normalized_word, payload FROM vocabulary");
  if (!s) return Wrap("query vocabulary", s.error());
  for (;;) {
    auto row = s->Step();
    if (!row) return Wrap("iterate vocabulary", row.error());
    if (!*row) return Ok();
    fn(s->Text(0), s->Text(1));
  }
}

// Every readable entry as one JSON array, newest first.
Result<std::string> ReadVocabularyLocked(Database::Conn& conn) {
  // Rows with equal times are ordered by word, so unchanged data reads back as the same text.
  auto s = conn.Prepare("SELECT payload FROM vocabulary ORDER BY updated_at DESC, normalized_word ASC");
  if (!s) return Wrap("query vocabulary", s.error());
  std::string out = "[";
  bool first = true;
  for (;;) {
    auto row = s->Step();
    if (!row) return Wrap("iterate vocabulary", row.error());
    if (!*row) break;
    std::string_view payload = s->TextView(0);
    // Remembers the length before the comma, so a payload that fails to parse takes its comma and
    // any partial output away with it. first changes only after a success, so a bad first row
    // leaves no leading comma.
    size_t mark = out.size();
    if (!first) out += ',';
    // Whitespace between tokens is dropped in the output only; the stored payload keeps its
    // spacing.
    if (!jsonscan::AppendCompact(payload, out)) {
      out.resize(mark);  // not valid JSON: skipped
      continue;
    }
    first = false;
  }
  out += ']';
  return out;
}

// The rows of a vocabulary array; rows point into text and storage.
Status ParseVocabulary(std::string_view text, int64_t now, std::vector<VocabRow>& rows,
                       std::deque<std::string>& storage) {
  std::string why;
  auto elements = jsonscan::SplitArray(text, &why);
  if (!elements) return Wrap("invalid vocabulary JSON array", Error(why));
  rows.assign(elements->size(), VocabRow{});
  std::vector<jsonscan::Member> members;
  for (size_t i = 0; i < elements->size(); ++i) {
    // One bad entry fails the whole list. rows may be partly filled by then, so callers must not
    // use it after an error. Repeated words are kept as separate rows here and settled by whoever
    // consumes them.
    if (!ReadEntry((*elements)[i], now, rows[i], members, storage)) {
      return Fail("invalid vocabulary entry payload");
    }
  }
  return Ok();
}

// Replaces every row; the caller runs it inside a transaction.
Status WriteVocabularyLocked(Database::Conn& conn, const std::vector<VocabRow>& rows) {
  {
    auto clear = conn.Prepare("DELETE FROM vocabulary");
    if (!clear) return Wrap("clear vocabulary", clear.error());
    LR_TRY_WRAP(clear->Run(), "clear vocabulary");
  }
  // When a word occurs twice in rows, the later insert replaces the earlier one, so the last entry
  // wins even if its time is older.
  auto insert = conn.Prepare(
      "INSERT OR REPLACE INTO vocabulary(normalized_word, payload, updated_at) VALUES(?, ?, ?)");
  if (!insert) return Wrap("prepare vocabulary insert", insert.error());
  for (const auto& r : rows) {
    insert->Bind(1, std::string_view(r.word)).Bind(2, r.payload).Bind(3, r.updated_at);
    auto st = insert->Run();
    if (!st) return Wrap(fmt::format("insert vocabulary {}", DumpJson(Json(r.word))), st.error());
    insert->Reset();
  }
  return Ok();
}

// A missing key reads as an empty string, so callers cannot tell it from a stored empty value.
// SwitchVocabularyOwner relies on this for a first owner and for an account without an archive.
Result<std::string> ReadSettingLocked(Database::Conn& conn, std::string_view key) {
  auto s = conn.Prepare("SELECT value FROM settings WHERE key = ?");
  if (!s) return Fail(s.error());
  s->Bind(1, key);
  auto row = s->Step();
  if (!row) return Fail(row.error());
  if (!*row) return std::string();
  return s->Text(0);
}

Status WriteSettingLocked(Database::Conn& conn, std::string_view key, std::string_view value) {
  auto s = conn.Prepare(
      "INSERT INTO settings(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!s) return Fail(s.error());
  s->Bind(1, key).Bind(2, value);
  return s->Run();
}

}  // namespace

Result<std::string> Store::GetVocabularyJSON() {
  auto conn = db_->Lock();
  return ReadVocabularyLocked(conn);
}

Status Store::ReplaceVocabularyJSON(std::string_view text) {
  std::vector<VocabRow> rows;
  std::deque<std::string> storage;
  // Parsing comes before the lock and the transaction, so malformed input returns with the table
  // untouched. text must stay alive until the rows are written, because their payloads point into
  // it.
  LR_TRY(ParseVocabulary(text, Now(), rows, storage));
  auto conn = db_->Lock();
  Transaction tx(conn);
  LR_TRY_WRAP(tx.Begin(), "begin vocabulary tx");
  LR_TRY(WriteVocabularyLocked(conn, rows));
  LR_TRY_WRAP(tx.Commit(), "commit vocabulary tx");
  // Raised after the commit while the lock is still held. A sync that read its snapshot before
  // this save then finds a different version and is refused.
  ++vocab_version_;
  return Ok();
}

// A three-way merge of the window's list (text), the list it started from (base) and the stored
// rows. Only differences between base and text are applied, so changes made elsewhere to other
// words survive. With base a, text n and a, and stored a and s, just n is written and the caller
// gets s, n and a back. An empty optional means the store now equals text; otherwise the result is
// the full stored list.
Result<std::optional<std::string>> Store::MergeVocabularyJSON(std::string_view text, std::string_view base) {
  std::vector<VocabRow> rows;
  std::deque<std::string> storage;
  LR_TRY(ParseVocabulary(text, Now(), rows, storage));
  std::unordered_map<std::string_view, const VocabRow*> page;  // later duplicates win
  // Keys and pointers refer into rows, so rows must not be resized or reordered from here on.
  for (const auto& r : rows) page[r.word] = &r;

  // The base only tells which words the window touched; entries the store
  // would refuse cannot be stored, so they are left out of it.
  std::string why;
  auto base_elements = jsonscan::SplitArray(base, &why);
  if (!base_elements) return Wrap("invalid vocabulary base JSON array", Error(why));
  // Sized in advance because the keys of before are views of the words in these rows; growing the
  // vector would leave them dangling.
  std::vector<VocabRow> base_rows(base_elements->size());
  std::unordered_map<std::string_view, std::string_view> before;
  std::vector<jsonscan::Member> members;
  for (size_t i = 0; i < base_elements->size(); ++i) {
    // The time passed is 0 because updated_at is not used for base rows, just the word and
    // payload.
    if (ReadEntry((*base_elements)[i], 0, base_rows[i], members, storage)) {
      before[base_rows[i].word] = base_rows[i].payload;
    }
  }
  // The window serialises base and text the same way, so a word it did not
  // touch has the same text in both.
  std::vector<const VocabRow*> put;
  std::vector<std::string_view> removed;
  for (const auto& [word, row] : page) {
    auto b = before.find(word);
    // Compared as raw text, so even a difference in spacing counts as an edit by the window.
    if (b == before.end() || b->second != row->payload) put.push_back(row);
  }
  for (const auto& [word, payload] : before) {
    // A word in the base but not in the window's list was deleted there.
    if (!page.contains(word)) removed.push_back(word);
  }

  auto conn = db_->Lock();
  // A copy of the table, read under the same lock as the writes and updated along with them. The
  // comparison at the end can therefore use it without querying again.
  std::unordered_map<std::string, std::string> stored;
  LR_TRY(ForEachVocabularyRow(conn, [&](std::string word, std::string payload) {
    stored.emplace(std::move(word), std::move(payload));
  }));
  bool wrote = false;
  if (!put.empty() || !removed.empty()) {
    Transaction tx(conn);
    LR_TRY_WRAP(tx.Begin(), "begin vocabulary tx");
    if (!removed.empty()) {
      auto del = conn.Prepare("DELETE FROM vocabulary WHERE normalized_word = ?");
      if (!del) return Wrap("delete vocabulary", del.error());
      for (std::string_view word : removed) {
        auto it = stored.find(std::string(word));
        // Somebody else already deleted the word, so there is nothing to write and the version
        // need not move.
        if (it == stored.end()) continue;
        del->Bind(1, word);
        LR_TRY_WRAP(del->Run(), "delete vocabulary");
        del->Reset();
        stored.erase(it);
        wrote = true;
      }
    }
    if (!put.empty()) {
      auto insert = conn.Prepare(
          "INSERT OR REPLACE INTO vocabulary(normalized_word, payload, updated_at) VALUES(?, ?, ?)");
      if (!insert) return Wrap("prepare vocabulary insert", insert.error());
      for (const VocabRow* r : put) {
        auto it = stored.find(r->word);
        // The store already has this exact text, for instance when a sync brought in the same
        // edit, so the row is not rewritten.
        if (it != stored.end() && it->second == r->payload) continue;
        insert->Bind(1, std::string_view(r->word)).Bind(2, r->payload).Bind(3, r->updated_at);
        auto st = insert->Run();
        if (!st) return Wrap(fmt::format("insert vocabulary {}", DumpJson(Json(r->word))), st.error());
        insert->Reset();
        stored[r->word] = std::string(r->payload);
        wrote = true;
      }
    }
    LR_TRY_WRAP(tx.Commit(), "commit vocabulary tx");
  }
  // A save that changed no row keeps the version, so a sync's pending commit stays valid.
  if (wrote) ++vocab_version_;

  // Equal sizes plus a matching payload for each word in page prove the two sets equal. The order
  // of the window's list plays no part, and its repeated words were already reduced to the last
  // one.
  bool same = stored.size() == page.size();
  for (auto it = page.begin(); same && it != page.end(); ++it) {
    auto s = stored.find(std::string(it->first));
    same = s != stored.end() && s->second == it->second->payload;
  }
  if (same) return std::optional<std::string>();
  auto merged = ReadVocabularyLocked(conn);
  if (!merged) return Fail(merged.error());
  return std::optional<std::string>(std::move(*merged));
}

// Makes user_id the owner of the vocabulary table. The current rows are saved in a setting under
// the old owner's id, and the new owner's saved list, if there is one, replaces them. An empty id
// does nothing.
Status Store::SwitchVocabularyOwner(std::string_view user_id) {
  if (user_id.empty()) return Ok();
  const int64_t now = Now();
  const std::string new_archive_key = std::string(kSettingVocabArchivePrefix) + std::string(user_id);
  auto conn = db_->Lock();
  // One transaction: a crash leaves either the old owner's list in place or
  // the new one's, never one account's words recorded under another.
  Transaction tx(conn);
  LR_TRY_WRAP(tx.Begin(), "begin vocabulary owner tx");
  auto owner = ReadSettingLocked(conn, kSettingVocabOwner);
  if (!owner) return Wrap("read vocabulary owner", owner.error());
  // Nothing has been written at this point, so leaving without a commit is harmless and the
  // version stays.
  if (*owner == user_id) return Ok();
  // With no recorded owner this block is skipped: the rows stay in place and become the new
  // owner's.
  if (!owner->empty()) {
    auto current = ReadVocabularyLocked(conn);
    if (!current) return Fail(current.error());
    LR_TRY_WRAP(WriteSettingLocked(conn, std::string(kSettingVocabArchivePrefix) + *owner, *current),
                "archive vocabulary");
    auto archived = ReadSettingLocked(conn, new_archive_key);
    if (!archived) return Wrap("read archived vocabulary", archived.error());
    std::string text = *archived;
    // An account without an archive starts with an empty list; the empty text itself would fail to
    // parse as an array.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) text = "[]";
    std::vector<VocabRow> rows;
    std::deque<std::string> storage;
    // If the archive cannot be parsed, this returns before the commit, and the archive just
    // written for the old owner is rolled back too. text has to live until the rows are written,
    // since they point into it.
    LR_TRY_WRAP(ParseVocabulary(text, now, rows, storage), "read archived vocabulary");
    LR_TRY(WriteVocabularyLocked(conn, rows));
  }
  LR_TRY_WRAP(WriteSettingLocked(conn, kSettingVocabOwner, user_id), "record vocabulary owner");
  LR_TRY_WRAP(tx.Commit(), "commit vocabulary owner tx");
  // Raised even when a first owner merely adopts the rows, so a sync begun before the switch
  // cannot commit under the new owner.
  ++vocab_version_;
  return Ok();
}

// Applies the same check as the write paths and returns nullopt for an entry they would refuse.
// The word returned is the decoded one under which the store would file the entry.
std::optional<std::string> VocabularyEntryWord(std::string_view entry) {
  VocabRow row;
  std::vector<jsonscan::Member> members;
  std::deque<std::string> storage;
  if (!ReadEntry(entry, 0, row, members, storage)) return std::nullopt;
  return row.word;
}

// Reads the entries and the version under one lock, so the version describes exactly this list.
// Pass it to CommitVocabularySync. Payloads come back as stored, including ones that
// GetVocabularyJSON would skip.
Result<Store::VocabularySnapshot> Store::ReadVocabularyEntries() {
  auto conn = db_->Lock();
  VocabularySnapshot out;
  LR_TRY(ForEachVocabularyRow(conn, [&](std::string word, std::string payload) {
    out.entries.emplace_back(std::move(word), std::move(payload));
  }));
  out.version = vocab_version_;
  return out;
}

// Writes a sync's result if the vocabulary is still at the version the sync read. An empty
// optional means it has moved on: nothing was written, and the caller has to read and merge again.
// An error means bad input or a database failure. Success returns the version to use for the next
// commit.
Result<std::optional<uint64_t>> Store::CommitVocabularySync(uint64_t version, const VocabularySyncWrite& w) {
  const int64_t now = Now();
  std::vector<VocabRow> rows(w.put.size());
  std::vector<jsonscan::Member> members;
  std::deque<std::string> storage;
  for (size_t i = 0; i < w.put.size(); ++i) {
    // The word given beside the payload must equal the decoded word inside it, or the row would be
    // filed under a word its own payload contradicts.
    if (!ReadEntry(w.put[i].second, now, rows[i], members, storage) || rows[i].word != w.put[i].first) {
      return Fail("invalid vocabulary entry payload");
    }
  }
  for (const auto& [key, value] : w.settings) {
    if (IsSecretSettingKey(key)) return Failf("sync settings: {} is not a plain setting", key);
  }
  auto conn = db_->Lock();
  // Checked under the lock that is held through the commit, so no other save through this store
  // can slip in between.
  if (version != vocab_version_) return std::optional<uint64_t>();
  Transaction tx(conn);
  LR_TRY_WRAP(tx.Begin(), "begin vocabulary tx");
  // Removals run before inserts, so a word present in both lists ends up stored.
  if (!w.remove.empty()) {
    auto del = conn.Prepare("DELETE FROM vocabulary WHERE normalized_word = ?");
    if (!del) return Wrap("delete vocabulary", del.error());
    for (const auto& word : w.remove) {
      del->Bind(1, std::string_view(word));
      LR_TRY_WRAP(del->Run(), "delete vocabulary");
      del->Reset();
    }
  }
  if (!rows.empty()) {
    auto insert = conn.Prepare(
        "INSERT OR REPLACE INTO vocabulary(normalized_word, payload, updated_at) VALUES(?, ?, ?)");
    if (!insert) return Wrap("prepare vocabulary insert", insert.error());
    for (const auto& r : rows) {
      insert->Bind(1, std::string_view(r.word)).Bind(2, r.payload).Bind(3, r.updated_at);
      auto st = insert->Run();
      if (!st) return Wrap(fmt::format("insert vocabulary {}", DumpJson(Json(r.word))), st.error());
      insert->Reset();
    }
  }
  // Settings share the transaction with the rows, so a sync cursor cannot be saved without the
  // words it accounts for.
  for (const auto& [key, value] : w.settings) {
    LR_TRY_WRAP(WriteSettingLocked(conn, key, value), "write sync state");
  }
  LR_TRY_WRAP(tx.Commit(), "commit vocabulary tx");
  // A commit with settings alone leaves the version as it was, so snapshots taken earlier remain
  // usable.
  if (!rows.empty() || !w.remove.empty()) ++vocab_version_;
  return std::optional<uint64_t>(vocab_version_);
}

}  // namespace lumaread::library
