// The vocabulary sync endpoints. Every account has one growing sequence
// (users.sync_seq); each applied mutation takes the next number as the word's
// revision, so sync_words ordered by revision is the account's change log,
// compacted to the latest state per word (deletions stay as tombstones) and
// the pull cursor is simply the last revision a device has seen.

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "cloud/service.h"
#include "cloud/sync_limits.h"
#include "core/crypto.h"
#include "cloud/vocab_merge.h"
#include "core/log.h"

namespace lumaread::cloud {
namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

ApiReply SyncRefuse(int status, const std::string& code) {
  ApiReply r;
  r.status = status;
  r.body = Json::object();
  r.body["error"] = code;
  return r;
}

ApiReply SyncInternal(const lumaread::Error& e) {
  log::Warnf("{}", e.message());
  return SyncRefuse(500, "internal_error");
}

// A stored entry as JSON; null when missing or unreadable.
Json EntryJson(const Row& row, size_t col) {
  if (row.IsNull(col)) return Json(nullptr);
  auto j = ParseJson(row.Text(col));
  return j ? *j : Json(nullptr);
}

struct Mutation {
  std::string id;
  std::string word;
  int64_t base = 0;
  bool remove = false;
  std::string entry;  // compact JSON text, upserts only
  Json entry_json;    // upserts only
  int64_t deleted_at = 0;  // deletes: when the device made it (0: unknown)
  std::string error;  // set when the mutation is refused on its own
};

Mutation ReadMutation(const Json& m) {
  Mutation out;
  if (!m.is_object()) {
    out.error = "invalid_mutation";
    return out;
  }
  out.id = json::GetString(m, "mutationId");
  out.word = json::GetString(m, "normalizedWord");
  out.base = json::GetInt(m, "baseRevision");
  std::string op = json::GetString(m, "operation");
  if (out.id.empty() || out.id.size() > 64 || out.word.empty() || out.word.size() > 512 || out.base < 0 ||
      json::GetInt(m, "schemaVersion", 1) != 1) {
    out.error = "invalid_mutation";
    return out;
  }
  if (op == "delete") {
    out.remove = true;
    out.deleted_at = std::max<int64_t>(0, json::GetInt(m, "deletedAt"));
    return out;
  }
  if (op != "upsert") {
    out.error = "invalid_mutation";
    return out;
  }
  auto it = m.find("entry");
  // The entry is the word's record: an object that names the same word.
  if (it == m.end() || !it->is_object() || json::GetString(*it, "normalizedWord") != out.word) {
    out.error = "invalid_entry";
    return out;
  }
  out.entry = DumpJson(*it);
  out.entry_json = *it;
  if (out.entry.size() > kSyncMaxEntryBytes) out.error = "entry_too_large";
  return out;
}

}  // namespace

ApiReply Service::SyncPull(const ApiRequest& req) {
  auto user = BearerUser(req);
  if (!user) return SyncInternal(user.error());
  if (!*user) return SyncRefuse(401, "unauthorized");
  auto body = ParseJson(req.body, kMaxJsonDepth, kSyncMaxPullBytes);
  if (!body || !body->is_object()) return SyncRefuse(400, "invalid_request");
  if (json::GetInt(*body, "version") != 1) return SyncRefuse(400, "unsupported_version");
  int64_t cursor = json::GetInt(*body, "cursor");
  if (cursor < 0) return SyncRefuse(400, "invalid_cursor");
  int64_t limit = json::GetInt(*body, "limit", kSyncPullPageSize);
  if (limit <= 0 || limit > kSyncPullMaxPage) limit = kSyncPullPageSize;
  // A device's own changes are already known to it; they move its cursor
  // without being sent back, so the sync after a large upload stays small.
  // A device that says up to which revision it has its own answers
  // ("ownThrough") gets its later rows: a write whose answer was lost, or one
  // made by a copy of its data folder or before its folder was restored.
  std::string device = json::GetString(*body, "deviceId");
  int64_t own_through = json::GetInt(*body, "ownThrough", std::numeric_limits<int64_t>::max());

  // One statement, so the page and the cursor come from one snapshot: a push
  // committing meanwhile is either wholly in this page or wholly after it.
  auto rows = store_->db().Exec(
      "SELECT revision, normalized_word, deleted, CASE WHEN device_id = $3 AND revision <= $5 THEN NULL ELSE entry END, "
      "CASE WHEN device_id = $3 AND revision <= $5 THEN 1 ELSE 0 END, deleted_at, "
      "CASE WHEN device_id = $3 THEN 1 ELSE 0 END FROM sync_words "
      "WHERE user_id = $1 AND revision > $2 ORDER BY revision LIMIT $4",
      {(*user)->id, cursor, device.empty() ? std::string("\x01") : device, kSyncPullScanLimit + 1, own_through});
  if (!rows) return SyncInternal(rows.error());
  // Read after the page, so it is at least every revision the page holds: a
  // device whose cursor is past it knows a later state than this data.
  auto head = store_->db().Exec("SELECT sync_seq FROM users WHERE id = $1", {(*user)->id});
  if (!head) return SyncInternal(head.error());

  Json changes = Json::array();
  int64_t next = cursor;
  bool more = false;
  for (size_t i = 0; i < rows->rows.size(); ++i) {
    const Row& r = rows->rows[i];
    if (static_cast<int64_t>(changes.size()) >= limit || static_cast<int64_t>(i) >= kSyncPullScanLimit) {
      more = true;
      break;
    }
    next = r.Int(0);
    if (r.Int(4) != 0) continue;
    Json c = Json::object();
    c["cursor"] = r.Int(0);
    c["normalizedWord"] = r.Text(1);
    c["revision"] = r.Int(0);
    c["deleted"] = r.Int(2) != 0;
    c["entry"] = r.Int(2) != 0 ? Json(nullptr) : EntryJson(r, 3);
    if (r.Int(2) != 0 && r.Int(5) > 0) c["deletedAt"] = r.Int(5);
    // Written under the asker's id after the last answer it has: a lost
    // answer, or another copy of its data folder using the same id.
    if (r.Int(6) != 0) c["ownDevice"] = true;
    changes.push_back(std::move(c));
  }
  ApiReply out;
  out.body["version"] = 1;
  out.body["nextCursor"] = next;
  out.body["hasMore"] = more;
  out.body["changes"] = std::move(changes);
  out.body["head"] = head->rows.empty() ? int64_t{0} : head->rows[0].Int(0);
  out.body["serviceId"] = service_id_;
  return out;
}

ApiReply Service::SyncPush(const ApiRequest& req) {
  auto user = BearerUser(req);
  if (!user) return SyncInternal(user.error());
  if (!*user) return SyncRefuse(401, "unauthorized");
  if (req.body.size() > kSyncMaxPushBytes) return SyncRefuse(413, "request_too_large");
  auto body = ParseJson(req.body, kMaxJsonDepth, kSyncMaxPushBytes);
  if (!body || !body->is_object()) return SyncRefuse(400, "invalid_request");
  if (json::GetInt(*body, "version") != 1) return SyncRefuse(400, "unsupported_version");
  std::string device = json::GetString(*body, "deviceId");
  if (device.empty() || device.size() > 64) return SyncRefuse(400, "invalid_device_id");
  auto list = body->find("mutations");
  if (list == body->end() || !list->is_array()) return SyncRefuse(400, "invalid_request");
  if (list->size() > kSyncMaxMutations) return SyncRefuse(400, "too_many_mutations");

  std::vector<Mutation> mutations;
  mutations.reserve(list->size());
  for (const auto& m : *list) mutations.push_back(ReadMutation(m));

  const std::string& uid = (*user)->id;
  const std::string_view for_update = store_->db().ForUpdate();

  // The batch's earlier answers and current rows, read in the transaction
  // with the account's row; placeholders are numbered, the values stay
  // parameters. Built before the transaction, which holds the account.
  // Each mutation id's word (its first use in the batch): an answer is
  // found by account, word and id.
  std::unordered_map<std::string_view, std::string_view> id_word;
  std::vector<Statement> reads;
  reads.push_back({fmt::format("SELECT sync_seq FROM users WHERE id = $1{}", for_update), {uid}});
  {
    std::vector<Param> answer_params{uid}, word_params{uid};
    std::string id_list, word_list, answer_words;
    for (const Mutation& m : mutations) {
      if (!m.error.empty()) continue;
      id_word.emplace(m.id, m.word);
      word_list += fmt::format("{}${}", word_list.empty() ? "" : ", ", word_params.size() + 1);
      word_params.emplace_back(m.word);
      id_list += fmt::format("{}${}", id_list.empty() ? "" : ", ", answer_params.size() + 1);
      answer_params.emplace_back(m.id);
    }
    // The words' placeholders follow the ids'.
    for (size_t i = 1; i < word_params.size(); ++i) {
      answer_words += fmt::format("{}${}", answer_words.empty() ? "" : ", ", answer_params.size() + 1);
      answer_params.push_back(word_params[i]);
    }
    if (!id_list.empty()) {
      // By word, not by id: the ids are random, the words of a push lie
      // together; the answers table's own rows must also match the word.
      reads.push_back({fmt::format("SELECT normalized_word, mutation_id, result FROM sync_answers WHERE user_id = $1 "
                                   "AND normalized_word IN ({}) UNION ALL SELECT NULL, mutation_id, result FROM "
                                   "sync_mutations WHERE user_id = $1 AND mutation_id IN ({})",
                                   answer_words, id_list),
                       std::move(answer_params)});
      reads.push_back({fmt::format("SELECT normalized_word, revision, deleted, entry, deleted_at, updated_at "
                                   "FROM sync_words WHERE user_id = $1 AND normalized_word IN ({}){}",
                                   word_list, for_update),
                       std::move(word_params)});
    }
  }

  Json results;
  auto st = push_group_.Run(store_->db(), [&](Conn& c) -> Status {
    results = Json::array();
    // The account's row (first) is the lock that puts concurrent pushes of
    // one account in a line; its sequence hands out the revisions.
    auto read = c.ExecAll(reads);
    if (!read) return Fail(read.error());
    const QueryResult& seq_row = (*read)[0];
    if (seq_row.rows.empty()) return Fail("sync push: no such user");
    int64_t seq = seq_row.rows[0].Int(0);
    const int64_t start_seq = seq;
    int64_t now = NowMs();

    struct WordRow {
      int64_t revision = 0;
      bool deleted = true;
      std::string entry;
      int64_t deleted_at = 0;
      bool changed = false;  // by this batch
    };
    std::unordered_map<std::string, std::string> answered;
    std::unordered_map<std::string, WordRow> rows;
    if (read->size() == 3) {
      for (const Row& r : (*read)[1].rows) {
        auto it = id_word.find(r.Text(1));
        // Rows of the older table carry no word.
        if (it == id_word.end() || (!r.IsNull(0) && r.Text(0) != it->second)) continue;
        answered[r.Text(1)] = r.Text(2);
      }
      for (const Row& r : (*read)[2].rows) {
        // A tombstone older than the deletion times counts from when the
        // service applied it.
        rows[r.Text(0)] = {r.Int(1), r.Int(2) != 0, r.Text(3), r.Int(4) > 0 ? r.Int(4) : r.Int(5)};
      }
    }

    // The batch's writes go out after its answers are settled, one statement
    // per table: the last state of every word it changed and its new answers.
    // Each round trip is paid per statement, which a remote database makes
    // the larger part of a push.
    std::vector<std::string> changed;  // in the order of their first change
    struct Kept {
      std::string id, word, answer;
    };
    std::vector<Kept> kept;

    for (const Mutation& m : mutations) {
      Json r = Json::object();
      r["mutationId"] = m.id;
      if (!m.error.empty()) {
        r["status"] = "rejected";
        r["error"] = m.error;
        results.push_back(std::move(r));
        continue;
      }
      // A retried request gets the answer the first attempt got.
      if (auto a = answered.find(m.id); a != answered.end()) {
        auto earlier = ParseJson(a->second);
        if (earlier && earlier->is_object()) {
          results.push_back(std::move(*earlier));
          continue;
        }
      }
      auto found = rows.find(m.word);
      bool exists = found != rows.end();
      int64_t revision = exists ? found->second.revision : 0;
      bool deleted = !exists || found->second.deleted;
      auto write = [&](bool remove, std::string entry, int64_t deleted_at) {
        ++seq;
        WordRow& w = rows[m.word];
        if (!w.changed) changed.push_back(m.word);
        w = {seq, remove, remove ? std::string() : std::move(entry), remove ? deleted_at : 0, true};
        return seq;
      };
      auto answer = [&](const char* status, int64_t rev, bool del, const std::string& entry) {
        r["status"] = status;
        r["revision"] = rev;
        r["deleted"] = del;
        // An applied mutation's entry is the one the device sent: it is not
        // echoed (nor kept for retries), which halves what a push moves.
        r["entry"] = (del || std::string_view(status) == "applied") ? Json(nullptr)
                                                                     : ParseJson(entry).value_or(Json(nullptr));
      };
      // A version the device did not start from is merged with, never
      // replaced: both devices' reviews and meanings stay. The merged
      // version goes back as a conflict, which every client takes.
      const bool stale = exists && m.base != revision;
      if (m.remove) {
        int64_t when = m.deleted_at > 0 ? std::min(m.deleted_at, now) : now;
        if (deleted) {
          answer("applied", revision, true, "");
        } else if (stale && vocabmerge::KeepsAgainstDelete(ParseJson(found->second.entry).value_or(Json()), when)) {
          // Reviewed or saved again after the deletion: the word stays.
          answer("conflict", revision, false, found->second.entry);
        } else {
          answer("applied", write(true, "", when), true, "");
        }
      } else if (!stale) {
        answer("applied", write(false, m.entry, 0), false, m.entry);
      } else if (deleted) {
        if (vocabmerge::KeepsAgainstDelete(m.entry_json, found->second.deleted_at)) {
          answer("applied", write(false, m.entry, 0), false, m.entry);
        } else {
          answer("conflict", revision, true, "");
        }
      } else {
        std::string current = found->second.entry;
        auto merged = vocabmerge::MergeTexts(current, m.entry);
        if (!merged || *merged == current) {
          answer("conflict", revision, false, current);
        } else {
          std::string text = *merged;
          answer("conflict", write(false, std::move(text), 0), false, *merged);
        }
      }
      std::string text = DumpJson(r);
      kept.push_back({m.id, m.word, text});
      answered[m.id] = std::move(text);
      results.push_back(std::move(r));
    }
    std::vector<Statement> writes;
    if (!changed.empty()) {
      std::vector<Param> p{uid, now, device};
      std::string values;
      for (const std::string& word : changed) {
        const WordRow& w = rows[word];
        size_t n = p.size();
        values += fmt::format("{}($1, ${}, ${}, ${}, ${}, $2, $3, ${})", values.empty() ? "" : ", ", n + 1, n + 2,
                              n + 3, n + 4, n + 5);
        p.emplace_back(word);
        p.emplace_back(w.revision);
        p.emplace_back(int64_t{w.deleted ? 1 : 0});
        p.emplace_back(w.deleted ? Param(nullptr) : Param(w.entry));
        p.emplace_back(w.deleted_at);
      }
      writes.push_back(
          {"INSERT INTO sync_words (user_id, normalized_word, revision, deleted, entry, updated_at, device_id, "
           "deleted_at) VALUES " + values + " ON CONFLICT (user_id, normalized_word) DO UPDATE SET "
           "revision = excluded.revision, deleted = excluded.deleted, entry = excluded.entry, "
           "updated_at = excluded.updated_at, device_id = excluded.device_id, deleted_at = excluded.deleted_at",
           std::move(p)});
    }
    if (!kept.empty()) {
      std::vector<Param> p{uid, now};
      std::string values;
      for (Kept& k : kept) {
        size_t n = p.size();
        values += fmt::format("{}($1, ${}, ${}, ${}, $2)", values.empty() ? "" : ", ", n + 1, n + 2, n + 3);
        p.emplace_back(std::move(k.word));
        p.emplace_back(std::move(k.id));
        p.emplace_back(std::move(k.answer));
      }
      writes.push_back(
          {"INSERT INTO sync_answers (user_id, normalized_word, mutation_id, result, created_at) VALUES " + values,
           std::move(p)});
    }
    if (seq != start_seq) writes.push_back({"UPDATE users SET sync_seq = $2 WHERE id = $1", {uid, seq}});
    if (!writes.empty()) {
      auto w = c.ExecAll(writes);
      if (!w) return Fail(w.error());
    }
    return Ok();
  });
  if (!st) return SyncInternal(st.error());
  ApiReply out;
  out.body["version"] = 1;
  out.body["results"] = std::move(results);
  return out;
}

}  // namespace lumaread::cloud
