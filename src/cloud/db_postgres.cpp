#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "cloud/db.h"
#include "cloud/db_pool.h"

namespace lumaread::cloud {
namespace {

constexpr const char* kRetryTag = "db-retry";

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
    if (PQstatus(c_) != CONNECTION_OK) PQreset(c_);
    Texts t(params);
    std::string text(sql);
    PGresult* res = PQexecParams(c_, text.c_str(), static_cast<int>(params.size()), nullptr, t.values.data(), nullptr,
                                 nullptr, 0);
    std::unique_ptr<PGresult, decltype(&PQclear)> guard(res, PQclear);
    return Read(res);
  }

  Result<std::vector<QueryResult>> ExecAll(const std::vector<Statement>& statements) override {
    if (statements.size() < 2) return Conn::ExecAll(statements);
    if (PQstatus(c_) != CONNECTION_OK) PQreset(c_);
    if (PQenterPipelineMode(c_) != 1) return Conn::ExecAll(statements);
    // Every statement goes out, then one sync; the answers are read in
    // order. After a failure the server skips the rest up to the sync.
    std::optional<Error> failed;
    size_t sent = 0;
    for (const Statement& st : statements) {
      Texts t(st.params);
      if (PQsendQueryParams(c_, st.sql.c_str(), static_cast<int>(st.params.size()), nullptr, t.values.data(), nullptr,
                            nullptr, 0) != 1) {
        failed = Error::Tagged(kRetryTag, fmt::format("postgres: {}", Trimmed(PQerrorMessage(c_))));
        break;
      }
      ++sent;
    }
    std::vector<QueryResult> out;
    if (PQpipelineSync(c_) != 1 && !failed) {
      failed = Error::Tagged(kRetryTag, fmt::format("postgres: {}", Trimmed(PQerrorMessage(c_))));
    }
    // Each statement's result is followed by a null; the sync ends the lot.
    for (size_t i = 0; i < sent; ++i) {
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
};

class PgDatabase : public Database {
 public:
  using Database::Exec;
  std::string_view Engine() const override { return "postgres"; }
  std::string_view ForUpdate() const override { return " FOR UPDATE"; }
  std::string_view MigrationLock() const override { return "SELECT pg_advisory_xact_lock(740213)"; }

  Result<QueryResult> Exec(std::string_view sql, const std::vector<Param>& params) override {
    for (int attempt = 0;; ++attempt) {
      auto conn = pool_.Take();
      auto r = conn->Exec(sql, params);
      if (r || attempt >= 1 || !r.error().Is(kRetryTag)) return r;
    }
  }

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
