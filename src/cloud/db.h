#pragma once

// The storage seam of the account service: one small SQL interface with two
// engines behind it (SQLite for a single host, PostgreSQL for several
// instances). Statements are written once, with $1..$n placeholders that both
// engines bind as parameters; values never become part of the SQL text.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace lumaread::cloud {

using Param = std::variant<std::nullptr_t, int64_t, std::string>;

struct Row {
  std::vector<std::optional<std::string>> cols;
  bool IsNull(size_t i) const { return i >= cols.size() || !cols[i].has_value(); }
  std::string Text(size_t i) const { return IsNull(i) ? std::string() : *cols[i]; }
  int64_t Int(size_t i) const;
};

struct QueryResult {
  std::vector<Row> rows;
  int64_t affected = 0;  // rows changed by INSERT / UPDATE / DELETE
};

struct Statement {
  std::string sql;
  std::vector<Param> params;
};

// One connection, used by one thread at a time.
class Conn {
 public:
  virtual ~Conn() = default;
  virtual Result<QueryResult> Exec(std::string_view sql, const std::vector<Param>& params) = 0;
  Result<QueryResult> Exec(std::string_view sql, std::initializer_list<Param> params = {}) {
    return Exec(sql, std::vector<Param>(params));
  }
  // The statements in order, failing with the first that fails. PostgreSQL
  // gets them all at once (one round trip instead of one per statement).
  virtual Result<std::vector<QueryResult>> ExecAll(const std::vector<Statement>& statements) {
    std::vector<QueryResult> out;
    out.reserve(statements.size());
    for (const Statement& s : statements) {
      auto r = Exec(s.sql, s.params);
      if (!r) return Fail(r.error());
      out.push_back(std::move(*r));
    }
    return out;
  }
};

class Database {
 public:
  virtual ~Database() = default;

  // "sqlite" or "postgres".
  virtual std::string_view Engine() const = 0;
  // Runs one statement on a pooled connection in its own transaction.
  virtual Result<QueryResult> Exec(std::string_view sql, const std::vector<Param>& params) = 0;
  Result<QueryResult> Exec(std::string_view sql, std::initializer_list<Param> params = {}) {
    return Exec(sql, std::vector<Param>(params));
  }
  // Runs fn in one write transaction on one connection: committed when fn
  // succeeds, rolled back otherwise. A transaction that loses a race with
  // another writer (lock timeout, serialisation failure) is run again, a few
  // times, so fn must only touch the database.
  virtual Status Transaction(const std::function<Status(Conn&)>& fn) = 0;
  // " FOR UPDATE" where the engine locks selected rows; SQLite's write
  // transactions already hold the whole database.
  virtual std::string_view ForUpdate() const = 0;
  // A statement that serialises schema migrations between instances, run
  // first in the migration transaction ("" when the transaction itself does).
  virtual std::string_view MigrationLock() const = 0;
};

// SQLite in WAL mode with a small pool of connections.
Result<std::unique_ptr<Database>> OpenSqlite(const std::string& path, int pool_size = 4);
// PostgreSQL through libpq; conninfo as libpq takes it ("host=... dbname=...").
Result<std::unique_ptr<Database>> OpenPostgres(const std::string& conninfo, int pool_size = 8);

}  // namespace lumaread::cloud
