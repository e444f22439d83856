/*
 * Runs a private PostgreSQL server in a temporary folder and hands out new databases in it. Start
 * prepares the folder, runs initdb and starts the server; Shared keeps one such cluster for the
 * whole process. CreateDatabase goes through psql and returns a connection string, and the
 * destructor stops the server and deletes the folder.
 */
#include "tests/support/pg_cluster.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "core/context.h"
#include "core/crypto.h"
#include "core/fs.h"
#include "core/process.h"

namespace lumaread::testing {
namespace {

constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";

}  // namespace

Result<std::shared_ptr<PgCluster>> PgCluster::Shared() {
  // Kept until the program exits: starting a cluster takes a second or two,
  // a database in it a few milliseconds.
  static std::mutex mu;
  static std::shared_ptr<PgCluster> current;
  std::lock_guard lock(mu);
  if (current) return current;
  auto c = Start();
  // Only a success is kept, so the next call after a failure tries again.
  if (c) current = *c;
  return c;
}

Result<std::shared_ptr<PgCluster>> PgCluster::Start(bool durable) {
  if (!fs::Exists(std::string(kBin) + "initdb")) {
    return Fail("postgresql-15 is not installed (no /usr/lib/postgresql/15/bin/initdb)");
  }
  std::shared_ptr<PgCluster> c(new PgCluster());
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/lumaread-pg-XXXXXX";
  if (!::mkdtemp(tmpl)) return Fail("pg cluster: mkdtemp failed");
  c->root_ = tmpl;
  // PostgreSQL refuses to run as root, so its programs then run as nobody, who must own the
  // folder.
  c->as_nobody_ = ::geteuid() == 0;
  if (c->as_nobody_) {
    passwd* pw = ::getpwnam("nobody");
    if (!pw) return Fail("pg cluster: running as root and there is no user nobody");
    if (::chown(tmpl, pw->pw_uid, pw->pw_gid) != 0) return Fail("pg cluster: chown to nobody failed");
  }
  // A port number only names the socket file; nothing listens on TCP.
  c->port_ = 20000 + std::atoi(crypto::RandomDigits(4).c_str());
  auto run = [&](std::vector<std::string> argv) -> Status {
    if (c->as_nobody_) argv.insert(argv.begin(), {"runuser", "-u", "nobody", "--"});
    proc::Options o;
    o.argv = argv;
    o.combine_output = true;
    o.cwd = c->root_;
    o.timeout = std::chrono::seconds(60);
    auto r = proc::Run(Context::Background(), o);
    if (!r) return Fail(r.error());
    // The runuser prefix is four words long, so the program's name is at index 4 when it is
    // present.
    if (!r->Success()) return Failf("{} failed: {}", argv[c->as_nobody_ ? 4 : 0], r->out);
    return Ok();
  };
  auto data = (c->root_ / "data").string();
  // On a failure here or below, the early return destroys c, which removes the folder.
  LR_TRY(run({std::string(kBin) + "initdb", "-D", data, "-U", "lumaread", "--auth=trust", "-E", "UTF8",
              "--no-sync", "--locale=C"}));
  // -F turns fsync off, which is faster but can lose data in a system crash; a durable cluster
  // leaves it out.
  std::string opts = fmt::format("-k {} -c listen_addresses='' -p {} {}-c max_connections=200", c->root_.string(),
                                 c->port_, durable ? "" : "-F ");
  // -w waits until the server accepts connections. Its limit of 30 seconds is below the 60 of run,
  // so pg_ctl can report a slow start itself.
  LR_TRY(run({std::string(kBin) + "pg_ctl", "-D", data, "-l", (c->root_ / "server.log").string(), "-o", opts, "-w",
              "-t", "30", "start"}));
  return c;
}

PgCluster::~PgCluster() {
  if (root_.empty()) return;
  // Immediate mode skips the clean shutdown, as the data is deleted next; -w waits for the server
  // to stop before that.
  std::vector<std::string> argv = {std::string(kBin) + "pg_ctl", "-D", (root_ / "data").string(), "-m", "immediate",
                                   "-w", "stop"};
  if (as_nobody_) argv.insert(argv.begin(), {"runuser", "-u", "nobody", "--"});
  proc::Options o;
  o.argv = argv;
  o.combine_output = true;
  o.timeout = std::chrono::seconds(30);
  (void)proc::Run(Context::Background(), o);
  (void)fs::RemoveAll(root_);
}

std::string PgCluster::ConnInfo(const std::string& dbname) const {
  // A host that is a directory path makes libpq use the Unix socket in it.
  return fmt::format("host={} port={} user=lumaread dbname={}", root_.string(), port_, dbname);
}

Status PgCluster::Psql(const std::string& sql) const {
  proc::Options o;
  // -X ignores the user's psqlrc, which could change the behaviour. The "postgres" database exists
  // from initdb on.
  o.argv = {std::string(kBin) + "psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", ConnInfo("postgres"), "-c", sql};
  o.combine_output = true;
  o.timeout = std::chrono::seconds(30);
  auto r = proc::Run(Context::Background(), o);
  if (!r) return Fail(r.error());
  if (!r->Success()) return Failf("psql: {}", r->out);
  return Ok();
}

Result<std::string> PgCluster::CreateDatabase() {
  // Process 4321 gets t4321_1, then t4321_2; such names need no quoting in SQL.
  std::string name = fmt::format("t{}_{}", ::getpid(), ++next_db_);
  LR_TRY(Psql("CREATE DATABASE " + name));
  return ConnInfo(name);
}

}  // namespace lumaread::testing
