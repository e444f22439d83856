/*
 * Wraps one SQLite connection so that locking, statement reuse and cleanup follow C++ scopes. A
 * caller takes a Conn from Lock, which keeps the mutex for as long as the Conn lives, prepares a
 * Stmt through it, binds, steps and reads columns; the Stmt's destructor leaves the cached
 * statement blank for its next user. Transaction sends BEGIN, COMMIT and ROLLBACK through the same
 * Conn, so Stmt and Transaction objects must die before the Conn does. After Close the handle is
 * null, and Prepare and ExecScript fail with kClosed.
 */
#include "library/store_db.h"

namespace lumaread::library {
namespace {
constexpr const char* kClosed = "sql: database is closed";
}

// The message belongs to the connection's latest call, so fetch it before calling SQLite again on
// db.
Error SqliteError(sqlite3* db, int rc) {
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error(msg != nullptr ? msg : sqlite3_errstr(rc));
}

Result<std::unique_ptr<Database>> Database::Open(const std::string& path) {
  std::unique_ptr<Database> d(new Database());
  // A plain path, not a URI: a '?' or '#' in the folder name must stay part of the name.
  int rc = sqlite3_open_v2(path.c_str(), &d->db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // A failed open can still yield a handle that holds the message, so it is read first and the
  // handle is then closed. Nulling db_ makes the destructor's Close a no-op.
  if (rc != SQLITE_OK) {
    Error e = SqliteError(d->db_, rc);
    sqlite3_close_v2(d->db_);
    d->db_ = nullptr;
    return Fail(e);
  }
  sqlite3_extended_result_codes(d->db_, 1);
  sqlite3_busy_timeout(d->db_, 5000);
  // Declared after d, so it unlocks before a failed open destroys d, whose Close takes the same
  // mutex.
  auto conn = d->Lock();
  // journal_mode answers with a row, so it runs through the script path too.
  if (auto st = conn.ExecScript("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"); !st) {
    return Fail(st.error());
  }
  return d;
}

Database::~Database() { (void)Close(); }

Database::Conn Database::Lock() { return Conn(std::unique_lock(mu_), this); }

void Database::FinalizeAll() {
  for (auto& [sql, s] : cache_) sqlite3_finalize(s);
  cache_.clear();
}

Status Database::Close() {
  std::lock_guard lock(mu_);
  if (db_ == nullptr) return Ok();
  // sqlite3_close refuses with SQLITE_BUSY while prepared statements remain, so the cache goes
  // first.
  FinalizeAll();
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) {
    Error e = SqliteError(db_, rc);
    sqlite3_close_v2(db_);  // closes once the last statement goes
    db_ = nullptr;
    return Fail(e);
  }
  db_ = nullptr;
  return Ok();
}

Result<Stmt> Database::Conn::Prepare(const char* sql) {
  sqlite3* db = owner_->db_;
  if (db == nullptr) return Fail(kClosed);
  auto it = owner_->cache_.find(sql);
  // Two live Stmts for one literal share a single sqlite3_stmt: stepping or binding one disturbs
  // the other.
  if (it != owner_->cache_.end()) return Stmt(db, it->second);
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (rc != SQLITE_OK) return Fail(SqliteError(db, rc));
  owner_->cache_.emplace(sql, s);
  return Stmt(db, s);
}

Status Database::Conn::ExecScript(const std::string& sql) {
  sqlite3* db = owner_->db_;
  if (db == nullptr) return Fail(kClosed);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    Error e(err != nullptr ? err : sqlite3_errstr(rc));
    sqlite3_free(err);
    return Fail(e);
  }
  return Ok();
}

int64_t Database::Conn::Changes() const {
  return owner_->db_ != nullptr ? sqlite3_changes64(owner_->db_) : 0;
}

Stmt::~Stmt() {
  if (s_ != nullptr) {
    sqlite3_reset(s_);
    // Bound text is not copied, so the cached statement must drop its pointers before the caller's
    // strings go.
    sqlite3_clear_bindings(s_);
  }
}

Stmt& Stmt::Bind(int index, std::string_view text) {
  sqlite3_bind_text64(s_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  return *this;
}

Stmt& Stmt::Bind(int index, int64_t value) {
  sqlite3_bind_int64(s_, index, value);
  return *this;
}

Stmt& Stmt::Bind(int index, double value) {
  sqlite3_bind_double(s_, index, value);
  return *this;
}

Result<bool> Stmt::Step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Fail(SqliteError(db_, rc));
}

Status Stmt::Run() {
  for (;;) {
    auto r = Step();
    if (!r) return Fail(r.error());
    if (!*r) return Ok();
  }
}

std::string_view Stmt::TextView(int col) const {
  const unsigned char* p = sqlite3_column_text(s_, col);
  if (p == nullptr) return {};
  // The byte count is read after sqlite3_column_text, which may convert the value and so change
  // its length.
  return {reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s_, col))};
}

std::string Stmt::Text(int col) const { return std::string(TextView(col)); }

Transaction::~Transaction() {
  if (open_) (void)conn_.ExecScript("ROLLBACK");
}

Status Transaction::Begin() {
  // IMMEDIATE takes the write lock now, so waiting for another writer happens here and not halfway
  // through the transaction.
  LR_TRY(conn_.ExecScript("BEGIN IMMEDIATE"));
  open_ = true;
  return Ok();
}

Status Transaction::Commit() {
  // If COMMIT fails, open_ stays true and the destructor rolls back.
  LR_TRY(conn_.ExecScript("COMMIT"));
  open_ = false;
  return Ok();
}

}  // namespace lumaread::library
