#include <sqlite3.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "cloud/db.h"
#include "cloud/db_pool.h"

namespace lumaread::cloud {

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
  ~SqliteConn() override { sqlite3_close_v2(db_); }

  Result<QueryResult> Exec(std::string_view sql, const std::vector<Param>& params) override {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
      return Fail(Error::Tagged(Tag(), fmt::format("sqlite prepare: {}", sqlite3_errmsg(db_))));
    }
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> guard(stmt, sqlite3_finalize);
    // "$n" is a named parameter to SQLite; each slot is bound from its name,
    // so the order of first use in the text does not matter (one pass: a
    // lookup by name per parameter would be quadratic in a batch statement).
    const int slots = sqlite3_bind_parameter_count(stmt);
    for (int idx = 1; idx <= slots; ++idx) {
      const char* name = sqlite3_bind_parameter_name(stmt, idx);
      size_t n = 0;
      if (name == nullptr || name[0] != '$') continue;
      auto [end, ec] = std::from_chars(name + 1, name + std::strlen(name), n);
      if (ec != std::errc() || *end != '\0' || n == 0 || n > params.size()) continue;
      const Param& p = params[n - 1];
      int rc = SQLITE_OK;
      if (std::holds_alternative<std::nullptr_t>(p)) {
        rc = sqlite3_bind_null(stmt, idx);
      } else if (auto* v = std::get_if<int64_t>(&p)) {
        rc = sqlite3_bind_int64(stmt, idx, *v);
      } else {
        const auto& text = std::get<std::string>(p);
        rc = sqlite3_bind_text(stmt, idx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      }
      if (rc != SQLITE_OK) return Failf("sqlite bind: {}", sqlite3_errmsg(db_));
    }
    QueryResult out;
    while (true) {
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) {
        Row row;
        int n = sqlite3_column_count(stmt);
        row.cols.reserve(n);
        for (int c = 0; c < n; ++c) {
          if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
            row.cols.emplace_back(std::nullopt);
          } else {
            auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
            row.cols.emplace_back(std::string(p, sqlite3_column_bytes(stmt, c)));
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

  static const char* Tag() { return "db-retry"; }

 private:
  sqlite3* db_;
};

class SqliteDatabase : public Database {
 public:
  using Database::Exec;
  std::string_view Engine() const override { return "sqlite"; }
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
