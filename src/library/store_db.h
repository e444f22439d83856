#pragma once

// The store's single SQLite connection: a thin RAII layer over the C API.
// Every use goes through a Conn, which holds the connection's mutex, so
// statements (and whole transactions) are serialised.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.h"

namespace lumaread::library {

class Stmt;

class Database {
 public:
  class Conn;

  // Opens (creating) the file and applies the connection settings.
  static Result<std::unique_ptr<Database>> Open(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  Conn Lock();
  Status Close();

 private:
  Database() = default;
  void FinalizeAll();

  std::mutex mu_;
  sqlite3* db_ = nullptr;
  // Prepared once per SQL text (string literals), reused for the connection's life.
  std::unordered_map<const char*, sqlite3_stmt*> cache_;
};

// A bound, cached statement; reset and unbound when it goes out of scope.
class Stmt {
 public:
  Stmt(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
  Stmt(Stmt&& o) noexcept : db_(o.db_), s_(o.s_) { o.s_ = nullptr; }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  Stmt& Bind(int index, std::string_view text);  // bound without copying: keep text alive
  Stmt& Bind(int index, int64_t value);
  Stmt& Bind(int index, double value);

  // Next row: true with a row, false when done.
  Result<bool> Step();
  // Runs to completion (statements without rows).
  Status Run();
  // Ready to run again with new bindings.
  void Reset() { sqlite3_reset(s_); }

  std::string Text(int col) const;
  std::string_view TextView(int col) const;  // valid until the next Step
  int64_t Int(int col) const { return sqlite3_column_int64(s_, col); }
  double Real(int col) const { return sqlite3_column_double(s_, col); }

 private:
  sqlite3* db_;
  sqlite3_stmt* s_;
};

class Database::Conn {
 public:
  Conn(std::unique_lock<std::mutex> lock, Database* owner) : lock_(std::move(lock)), owner_(owner) {}

  // sql must be a string literal (its address keys the cache).
  Result<Stmt> Prepare(const char* sql);
  // Prepared without caching, for SQL built at run time (schema upgrades).
  Status ExecScript(const std::string& sql);
  int64_t Changes() const;
  bool Open() const { return owner_->db_ != nullptr; }

 private:
  std::unique_lock<std::mutex> lock_;
  Database* owner_;
};

// Rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(Database::Conn& conn) : conn_(conn) {}
  ~Transaction();
  Status Begin();
  Status Commit();

 private:
  Database::Conn& conn_;
  bool open_ = false;
};

Error SqliteError(sqlite3* db, int rc);

}  // namespace lumaread::library
