#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/error.h"

namespace lumaread::testing {

// A throw-away PostgreSQL 15 cluster (Debian's postgresql-15) in a temporary
// folder, reached over a Unix socket in that folder only; stopped and removed
// when the program ends. When the tests run as root the server runs as
// "nobody".
class PgCluster {
 public:
  // One cluster per test program, started on first use and kept to the end.
  static Result<std::shared_ptr<PgCluster>> Shared();
  // A cluster of its own that syncs to disk like a production one (tests
  // run without fsync); for benchmarks.
  static Result<std::shared_ptr<PgCluster>> StartDurable() { return Start(true); }
  ~PgCluster();

  // A fresh, empty database; returns its libpq conninfo.
  Result<std::string> CreateDatabase();
  std::string ConnInfo(const std::string& dbname) const;

 private:
  PgCluster() = default;
  static Result<std::shared_ptr<PgCluster>> Start(bool durable = false);
  Status Psql(const std::string& sql) const;

  std::filesystem::path root_;
  int port_ = 0;
  bool as_nobody_ = false;
  int next_db_ = 0;
};

}  // namespace lumaread::testing
