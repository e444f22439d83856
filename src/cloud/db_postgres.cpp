#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "cloud/db.h"
#include "cloud/db_pool.h"

namespace lumaread::cloud {
namespace {

constexpr const char* kRetryTag = "db-retry";

// libpq ends its messages with a line break, which would spoil a one-line error; null gives an
// empty string.
std::string Trimmed(const char* s) {
  std::string out = s ? s : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

class PgConn : public Conn {
 public:
  explicit PgConn(PGconn* c) : c_(c) {}
  using Conn::Exec;
  ~PgConn() override { PQfinish(c_); }

  Result<QueryResult> Exec(std::string_view sql, const std::vector<Param>& params) override {
    // A connection dropped by the server (restart, fail-over) is reopened
    // once before the statement; inside a transaction the retry happens at
    // the transaction level instead.
    Reopen();
    Texts t(params);
    std::string text(sql);
    const int n = static_cast<int>(params.size());
    Kept* kept = Keep(text);
    if (kept && !kept->ready) {
      PGresult* p = PQprepare(c_, kept->name.c_str(), text.c_str(), n, nullptr);
      std::unique_ptr<PGresult, decltype(&PQclear)> guard(p, PQclear);
      auto r = Read(p);
      if (!r) return Fail(r.error());
      kept->ready = true;
    }
    PGresult* res = kept ? PQexecPrepared(c_, kept->name.c_str(), n, t.values.data(), nullptr, nullptr, 0)
                         : PQexecParams(c_, text.c_str(), n, nullptr, t.values.data(), nullptr, nullptr, 0);
    std::unique_ptr<PGresult, decltype(&PQclear)> guard(res, PQclear);
    return Read(res);
  }

  Result<std::vector<QueryResult>> ExecAll(const std::vector<Statement>& statements) override {
    if (statements.size() < 2) return Conn::ExecAll(statements);
    Reopen();
    if (PQenterPipelineMode(c_) != 1) return Conn::ExecAll(statements);
    // Every statement goes out (with its preparation the first time), then
    // one sync; the answers are read in order. After a failure the server
    // skips the rest up to the sync.
    std::optional<Error> failed;
    std::vector<Kept*> preparing;  // per result expected: the statement it prepares, or null
    for (const Statement& st : statements) {
      Texts t(st.params);
      const int n = static_cast<int>(st.params.size());
      Kept* kept = Keep(st.sql);
      if (kept && !kept->ready) {
        if (PQsendPrepare(c_, kept->name.c_str(), st.sql.c_str(), n, nullptr) != 1) break;
        preparing.push_back(kept);
      }
      int ok = kept ? PQsendQueryPrepared(c_, kept->name.c_str(), n, t.values.data(), nullptr, nullptr, 0)
                    : PQsendQueryParams(c_, st.sql.c_str(), n, nullptr, t.values.data(), nullptr, nullptr, 0);
      if (ok != 1) break;
      preparing.push_back(nullptr);
    }
    if (PQpipelineSync(c_) != 1 && !failed) {
      failed = Error::Tagged(kRetryTag, fmt::format("postgres: {}", Trimmed(PQerrorMessage(c_))));
    }
    std::vector<QueryResult> out;
    // Each result is followed by a null; the sync ends the lot.
    for (Kept* kept : preparing) {
      PGresult* res = PQgetResult(c_);
      if (res == nullptr) break;  // connection lost
      std::unique_ptr<PGresult, decltype(&PQclear)> guard(res, PQclear);
      while (PGresult* extra = PQgetResult(c_)) PQclear(extra);
      if (failed) continue;
      if (PQresultStatus(res) == PGRES_PIPELINE_ABORTED) {
        failed = Error("postgres: statement skipped after an earlier failure");
        continue;
      }
      auto r = Read(res);
      if (!r) {
        failed = r.error();
      } else if (kept) {
        kept->ready = true;
      } else {
        out.push_back(std::move(*r));
      }
    }
    while (PGresult* res = PQgetResult(c_)) {
      bool sync = PQresultStatus(res) == PGRES_PIPELINE_SYNC;
      PQclear(res);
      if (sync) break;
    }
    PQexitPipelineMode(c_);
    if (failed) return Fail(std::move(*failed));
    if (out.size() != statements.size()) {
      return Fail(Error::Tagged(kRetryTag, fmt::format("postgres: {}", Trimmed(PQerrorMessage(c_)))));
    }
    return out;
  }

 private:
  // A statement prepared once per connection under its own name: the
  // server then parses and plans it once, not for every request (a push's
  // batch statements carry well over a hundred parameters).
  struct Kept {
    std::string name;
    bool ready = false;
  };
  static constexpr size_t kKeepCount = 64;

  Kept* Keep(const std::string& sql) {
    if (auto it = kept_.find(sql); it != kept_.end()) return &it->second;
    // Only inserts of values, whose plan has no choice to get wrong: a
    // query's plan kept from when an account's tables were nearly empty
    // would go on scanning them whole. Everything else runs unnamed,
    // planned for its values each time.
    if (!sql.starts_with("INSERT ") || kept_.size() >= kKeepCount) return nullptr;
    return &kept_.emplace(sql, Kept{fmt::format("lr{}", kept_.size()), false}).first->second;
  }

  void Reopen() {
    if (PQstatus(c_) == CONNECTION_OK) return;
    PQreset(c_);
    kept_.clear();  // a new session has none of them
  }

  // The parameters as libpq takes them: text, or null.
  struct Texts {
    explicit Texts(const std::vector<Param>& params) : texts(params.size()), values(params.size(), nullptr) {
      for (size_t i = 0; i < params.size(); ++i) {
        if (auto* n = std::get_if<int64_t>(&params[i])) {
          texts[i] = std::to_string(*n);
          values[i] = texts[i].c_str();
        } else if (auto* s = std::get_if<std::string>(&params[i])) {
          values[i] = s->c_str();
        }
      }
    }
    std::vector<std::string> texts;
    std::vector<const char*> values;
  };

  Result<QueryResult> Read(PGresult* res) {
    ExecStatusType st = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      std::string msg = Trimmed(res ? PQresultErrorMessage(res) : PQerrorMessage(c_));
      const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
      // Serialisation failures, deadlocks and unique races between two
      // instances are settled by running the transaction again.
      bool retry = state && (std::strcmp(state, "40001") == 0 || std::strcmp(state, "40P01") == 0 ||
                             std::strcmp(state, "23505") == 0);
      // A kept statement the session no longer has (dropped by something
      // between us and the server): prepared again on the next run.
      if (state && std::strcmp(state, "26000") == 0) {
        kept_.clear();
        retry = true;
      }
      if (retry || PQstatus(c_) != CONNECTION_OK) {
        return Fail(Error::Tagged(kRetryTag, fmt::format("postgres: {}", msg)));
      }
      return Failf("postgres: {}", msg);
    }
    QueryResult out;
    int rows = PQntuples(res), cols = PQnfields(res);
    out.rows.reserve(rows);
    for (int r = 0; r < rows; ++r) {
      Row row;
      row.cols.reserve(cols);
      for (int c = 0; c < cols; ++c) {
        if (PQgetisnull(res, r, c)) {
          row.cols.emplace_back(std::nullopt);
        } else {
          row.cols.emplace_back(std::string(PQgetvalue(res, r, c), PQgetlength(res, r, c)));
        }
      }
      out.rows.push_back(std::move(row));
    }
    const char* tuples = PQcmdTuples(res);
    out.affected = (tuples && *tuples) ? std::atoll(tuples) : 0;
    return out;
  }

  PGconn* c_;
  std::unordered_map<std::string, Kept> kept_;
};

class PgDatabase : public Database {
 public:
  using Database::Exec;
  std::string_view Engine() const override { return "postgres"; }
  std::string_view ForUpdate() const override { return " FOR UPDATE"; }
  // The lock lasts until the transaction ends, so this must run inside Transaction. All instances
  // must use the same number to exclude each other.
  std::string_view MigrationLock() const override { return "SELECT pg_advisory_xact_lock(740213)"; }

  Result<QueryResult> Exec(std::string_view sql, const std::vector<Param>& params) override {
    for (int attempt = 0;; ++attempt) {
      auto conn = pool_.Take();
      auto r = conn->Exec(sql, params);
      // At most two tries, and only for tagged failures; the lease ends with each pass, so the
      // second try may get another connection.
      if (r || attempt >= 1 || !r.error().Is(kRetryTag)) return r;
    }
  }

  // fn may run up to six times, so it must have no effects outside the database that cannot be
  // repeated. It must use the Conn it is given, since another call on the database leases a second
  // connection outside the transaction. It must also return the error of a failed statement:
  // PostgreSQL answers COMMIT in an aborted transaction with a rollback, not an error.
  Status Transaction(const std::function<Status(Conn&)>& fn) override {
    for (int attempt = 0;; ++attempt) {
      auto conn = pool_.Take();
      auto begin = conn->Exec("BEGIN");
      Status st = begin ? fn(*conn) : Status(Fail(begin.error()));
      if (st) {
        auto commit = conn->Exec("COMMIT");
        if (commit) return Ok();
        st = Fail(commit.error());
      }
      (void)conn->Exec("ROLLBACK");
      if (attempt < 5 && st.error().Is(kRetryTag)) {
        // Waits 5, 10, 20, 40 and 80 ms after tries one to five; the sixth failure is returned.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 << attempt));
        continue;
      }
      return st;
    }
  }

  Pool<PgConn> pool_;
};

}  // namespace

Result<std::unique_ptr<Database>> OpenPostgres(const std::string& conninfo, int pool_size) {
  auto db = std::make_unique<PgDatabase>();
  for (int i = 0; i < pool_size; ++i) {
    PGconn* c = PQconnectdb(conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
      // The message names host and database but never the password.
      std::string msg = Trimmed(PQerrorMessage(c));
      // A failed PQconnectdb still returns an object to free, and the message belongs to it, hence
      // the copy first.
      PQfinish(c);
      return Failf("connect postgres: {}", msg);
    }
    auto conn = std::make_unique<PgConn>(c);
    auto r = conn->Exec("SET client_min_messages TO warning");
    if (!r) return Wrap("connect postgres", r.error());
    db->pool_.Add(std::move(conn));
  }
  return std::unique_ptr<Database>(std::move(db));
}

}  // namespace lumaread::cloud
