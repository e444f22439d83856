#include <sqlite3.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "cloud/db.h"
#include "cloud/db_pool.h"

namespace lumaread::cloud {

// NULL, text without a leading number and values outside 64 bits all give 0, so callers that must
// tell these apart need IsNull or the text. Parsing stops at the first non-digit: "42abc" gives
// 42.
int64_t Row::Int(size_t i) const {
  if (IsNull(i)) return 0;
  const std::string& s = *cols[i];
  int64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

namespace {

class SqliteConn : public Conn {
 public:
  explicit SqliteConn(sqlite3* db) : db_(db) {}
  using Conn::Exec;
  ~SqliteConn() override {
    for (auto& [sql, c] : cache_) sqlite3_finalize(c.stmt);
    sqlite3_close_v2(db_);
  }

  Result<QueryResult> Exec(std::string_view sql, const std::vector<Param>& params) override {
    auto prepared = Prepare(sql);
    if (!prepared) return Fail(prepared.error());
    Prepared& p = **prepared;
    // Reset whatever happens, so a kept statement never holds a read open.
    struct Reset {
      sqlite3_stmt* s;
      ~Reset() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
      }
    } reset{p.stmt};
    for (size_t idx = 0; idx < p.slots.size(); ++idx) {
      size_t n = p.slots[idx];
      if (n == 0 || n > params.size()) continue;
      const Param& v = params[n - 1];
      int slot = static_cast<int>(idx) + 1;
      int rc = SQLITE_OK;
      if (std::holds_alternative<std::nullptr_t>(v)) {
        rc = sqlite3_bind_null(p.stmt, slot);
      } else if (auto* i = std::get_if<int64_t>(&v)) {
        rc = sqlite3_bind_int64(p.stmt, slot, *i);
      } else {
        const auto& text = std::get<std::string>(v);
        // The text outlives the statement's use: it is reset before Exec returns.
        rc = sqlite3_bind_text(p.stmt, slot, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      }
      if (rc != SQLITE_OK) return Failf("sqlite bind: {}", sqlite3_errmsg(db_));
    }
    QueryResult out;
    while (true) {
      int rc = sqlite3_step(p.stmt);
      if (rc == SQLITE_ROW) {
        Row row;
        int n = sqlite3_column_count(p.stmt);
        row.cols.reserve(n);
        for (int c = 0; c < n; ++c) {
          if (sqlite3_column_type(p.stmt, c) == SQLITE_NULL) {
            row.cols.emplace_back(std::nullopt);
          } else {
            auto* t = reinterpret_cast<const char*>(sqlite3_column_text(p.stmt, c));
            row.cols.emplace_back(std::string(t, sqlite3_column_bytes(p.stmt, c)));
          }
        }
        out.rows.push_back(std::move(row));
        continue;
      }
      if (rc == SQLITE_DONE) break;
      Error e(fmt::format("sqlite step: {}", sqlite3_errmsg(db_)));
      if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) e = Error::Tagged(Tag(), e.message());
      return Fail(std::move(e));
    }
    out.affected = sqlite3_changes(db_);
    return out;
  }

  // Exec attaches this tag and Transaction tests for it, so both must use the same text.
  static const char* Tag() { return "db-retry"; }

 private:
  // A statement kept for the next request with the same text, and which
  // parameter each of its slots takes (1-based, 0: left unbound).
  struct Prepared {
    sqlite3_stmt* stmt = nullptr;
    std::vector<size_t> slots;
    uint64_t used = 0;
  };
  // Statements are few and fixed (a push's batch statements vary only with
  // the batch's size), so parsing each once per connection is enough.
  static constexpr size_t kCacheSize = 64;

  Result<Prepared*> Prepare(std::string_view sql) {
    std::string key(sql);
    if (auto it = cache_.find(key); it != cache_.end()) {
      it->second.used = ++clock_;
      return &it->second;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return Fail(Error::Tagged(Tag(), fmt::format("sqlite prepare: {}", sqlite3_errmsg(db_))));
    }
    Prepared p;
    p.stmt = stmt;
    // "$n" is a named parameter to SQLite; each slot takes the parameter its
    // name numbers, so the order of first use in the text does not matter.
    const int slots = sqlite3_bind_parameter_count(stmt);
    p.slots.assign(static_cast<size_t>(slots), 0);
    for (int idx = 1; idx <= slots; ++idx) {
      const char* name = sqlite3_bind_parameter_name(stmt, idx);
      size_t n = 0;
      if (name == nullptr || name[0] != '$') continue;
      auto [end, ec] = std::from_chars(name + 1, name + std::strlen(name), n);
      if (ec == std::errc() && *end == '\0') p.slots[static_cast<size_t>(idx) - 1] = n;
    }
    if (cache_.size() >= kCacheSize) {
      auto oldest = cache_.begin();
      for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->second.used < oldest->second.used) oldest = it;
      }
      sqlite3_finalize(oldest->second.stmt);
      cache_.erase(oldest);
    }
    p.used = ++clock_;
    return &cache_.emplace(std::move(key), std::move(p)).first->second;
  }

  sqlite3* db_;
  std::unordered_map<std::string, Prepared> cache_;
  uint64_t clock_ = 0;
};

class SqliteDatabase : public Database {
 public:
  using Database::Exec;
  std::string_view Engine() const override { return "sqlite"; }
  // Empty because BEGIN IMMEDIATE already keeps other writers out for the whole transaction.
  std::string_view ForUpdate() const override { return ""; }
  std::string_view MigrationLock() const override { return ""; }

  Result<QueryResult> Exec(std::string_view sql, const std::vector<Param>& params) override {
    auto conn = pool_.Take();
    return conn->Exec(sql, params);
  }

  Status Transaction(const std::function<Status(Conn&)>& fn) override {
    // SQLite has one writer at a time; writers of this process queue here
    // instead of in SQLite's busy handler, which polls with sleeps of up to
    // 25 ms (other processes on the file still meet the busy timeout).
    std::lock_guard writing(write_mu_);
    for (int attempt = 0;; ++attempt) {
      auto conn = pool_.Take();
      // IMMEDIATE takes the write lock up front, so two transactions never
      // both read and then fail to upgrade.
      auto begin = conn->Exec("BEGIN IMMEDIATE");
      Status st = begin ? fn(*conn) : Status(Fail(begin.error()));
      if (st) {
        auto commit = conn->Exec("COMMIT");
        if (commit) return Ok();
        st = Fail(commit.error());
      }
      if (begin) (void)conn->Exec("ROLLBACK");
      if (attempt < 5 && st.error().Is(SqliteConn::Tag())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5 << attempt));
        continue;
      }
      return st;
    }
  }

  Pool<SqliteConn> pool_;
  std::mutex write_mu_;
};

}  // namespace

Result<std::unique_ptr<Database>> OpenSqlite(const std::string& path, int pool_size) {
  auto db = std::make_unique<SqliteDatabase>();
  for (int i = 0; i < pool_size; ++i) {
    sqlite3* raw = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &raw, flags, nullptr) != SQLITE_OK) {
      std::string msg = raw ? sqlite3_errmsg(raw) : "out of memory";
      sqlite3_close_v2(raw);
      return Failf("open sqlite {}: {}", path, msg);
    }
    auto conn = std::make_unique<SqliteConn>(raw);
    sqlite3_busy_timeout(raw, 5000);
    // 8 MiB of page cache per connection (the default is 2): a push touches
    // a few B-trees whose upper pages then stay in memory.
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON", "PRAGMA cache_size=-8192"}) {
      auto r = conn->Exec(pragma);
      if (!r) return Wrap("open sqlite", r.error());
    }
    db->pool_.Add(std::move(conn));
  }
  return std::unique_ptr<Database>(std::move(db));
}

}  // namespace lumaread::cloud
