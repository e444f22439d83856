// lumaread-cloud: the self-hostable account service.

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cloud/config.h"
#include "cloud/server.h"
#include "cloud/service.h"
#include "cloud/store.h"
#include "core/log.h"

using namespace lumaread;

namespace {

// The SMTP URL as it may be logged: without any user:password@ part.
std::string RedactUrl(const std::string& url) {
  size_t scheme = url.find("://");
  size_t at = url.find('@', scheme == std::string::npos ? 0 : scheme + 3);
  size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (scheme == std::string::npos || at == std::string::npos || (slash != std::string::npos && at > slash)) return url;
  return url.substr(0, scheme + 3) + url.substr(at + 1);
}

constexpr const char* kAdminUsage =
    "admin commands (with the same --config / --data / --postgres as the service):\n"
    "  lumaread-cloud users list\n"
    "  lumaread-cloud users disable|enable|delete EMAIL\n"
    "  lumaread-cloud sessions revoke EMAIL      sign the account out everywhere\n"
    "  lumaread-cloud backup FILE                SQLite: an online copy of the database\n"
    "  lumaread-cloud renew-identity             after restoring a backup (devices then reconcile)\n";

// Picks the database as Service::Create does: PostgreSQL when the configuration names one, else
// cloud.db in the data directory. Migrate runs before the store is handed out, so the admin
// statements meet the current schema.
Result<std::unique_ptr<cloud::Store>> OpenStore(const cloud::Config& config) {
  Result<std::unique_ptr<cloud::Database>> db = config.postgres.empty()
                                                    ? cloud::OpenSqlite((config.data_dir / "cloud.db").string(), 1)
                                                    : cloud::OpenPostgres(config.postgres, 1);
  if (!db) return Fail(db.error());
  auto store = std::make_unique<cloud::Store>(std::move(*db));
  LR_TRY(store->Migrate());
  return store;
}

// users / sessions / backup / renew-identity; 0 on success.
int Admin(const std::vector<std::string>& words, const std::vector<std::string>& flags) {
  auto config = cloud::ParseConfig(flags);
  if (!config) {
    log::Line(config.error().message());
    // Exit codes: 2 for a bad configuration or command line, 1 when the database fails or no
    // account matches, 0 when the command was carried out.
    return 2;
  }
  auto store = OpenStore(*config);
  if (!store) {
    log::Line(store.error().message());
    return 1;
  }
  auto& db = (*store)->db();
  auto fail = [](const Error& e) {
    log::Line(e.message());
    return 1;
  };
  // words[0] exists because main calls Admin only after matching the first argument.
  // NormalizeEmail also returns an empty string for a malformed address, so the check on email
  // further down covers a missing and an unusable one alike.
  const std::string& what = words[0];
  const std::string verb = words.size() > 1 ? words[1] : "";
  const std::string email = words.size() > 2 ? cloud::NormalizeEmail(words[2]) : "";
  if (what == "users" && verb == "list") {
    // The counts are subqueries, so an account without sessions or words is still listed, with 0.
    // Words marked deleted are left out.
    auto r = db.Exec(
        "SELECT u.email, u.id, u.disabled, u.created_at, (SELECT COUNT(*) FROM sessions s WHERE s.user_id = u.id), "
        "(SELECT COUNT(*) FROM sync_words w WHERE w.user_id = u.id AND w.deleted = 0) FROM users u ORDER BY u.email");
    if (!r) return fail(r.error());
    std::printf("%-40s %-36s %-8s %8s %8s\n", "email", "id", "state", "sessions", "words");
    for (const auto& row : r->rows) {
      std::printf("%-40s %-36s %-8s %8lld %8lld\n", row.Text(0).c_str(), row.Text(1).c_str(),
                  row.Int(2) != 0 ? "disabled" : "active", static_cast<long long>(row.Int(4)),
                  static_cast<long long>(row.Int(5)));
    }
    return 0;
  }
  if (what == "renew-identity" && words.size() == 1) {
    if (auto st = (*store)->RenewServiceId(); !st) return fail(st.error());
    std::printf("new data identity: devices reconcile at their next sync\n");
    return 0;
  }
  if (what == "backup" && words.size() == 2) {
    if (!config->postgres.empty()) {
      log::Line("backup: with PostgreSQL use pg_dump (see docs/cloud.md), then renew-identity after a restore");
      return 2;
    }
    // VACUUM INTO writes a consistent copy while the service keeps running;
    // the copy gets its own identity, so restoring it tells devices to
    // reconcile.
    auto r = db.Exec("VACUUM INTO $1", {words[1]});
    if (!r) return fail(r.error());
    // The new identity is written through a second store opened on the copy, so the running
    // service keeps its own. If this step fails, the file stays on disk and the command exits with
    // 1.
    auto copy = cloud::OpenSqlite(words[1], 1);
    if (!copy) return fail(copy.error());
    cloud::Store copied(std::move(*copy));
    if (auto st = copied.RenewServiceId(); !st) return fail(st.error());
    std::printf("backup written to %s\n", words[1].c_str());
    return 0;
  }
  if ((what == "users" && (verb == "disable" || verb == "enable" || verb == "delete")) ||
      (what == "sessions" && verb == "revoke")) {
    if (email.empty()) {
      std::fputs(kAdminUsage, stderr);
      return 2;
    }
    auto user = (*store)->FindUserByEmail(email);
    if (!user) return fail(user.error());
    if (!*user) {
      log::Line(fmt::format("no account for {}", email));
      return 1;
    }
    const std::string id = (*user)->id;
    Status st = Ok();
    if (verb == "disable" || verb == "enable") {
      // Sessions are deleted only after the flag is set. These are separate statements: if the
      // delete fails, the account is already disabled, the command exits with 1, and running it
      // again repeats both.
      st = (*store)->SetDisabled(id, verb == "disable");
      // A disabled account is signed out at once.
      if (st && verb == "disable") {
        auto r = db.Exec("DELETE FROM sessions WHERE user_id = $1", {id});
        if (!r) st = Fail(r.error());
      }
    } else if (verb == "delete") {
      st = (*store)->DeleteUser(id);
    } else {
      auto r = db.Exec("DELETE FROM sessions WHERE user_id = $1", {id});
      if (!r) st = Fail(r.error());
    }
    if (!st) return fail(st.error());
    std::printf("%s %s: done\n", email.c_str(), verb.c_str());
    return 0;
  }
  std::fputs(kAdminUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "users" || args[0] == "sessions" || args[0] == "backup" ||
                        args[0] == "renew-identity")) {
    std::vector<std::string> words, flags;
    // Splits the command from its options. An option without '=' takes the next argument as its
    // value: "users list --data /srv" gives the words users, list and the flags --data, /srv. With
    // --data=/srv nothing more is taken.
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i].starts_with("--")) {
        flags.push_back(args[i]);
        if (args[i].find('=') == std::string::npos && i + 1 < args.size()) flags.push_back(args[++i]);
      } else {
        words.push_back(args[i]);
      }
    }
    return Admin(words, flags);
  }
  // Help is answered before ParseConfig runs, so it is printed even beside arguments that would be
  // refused.
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(cloud::Usage().c_str(), stdout);
      std::fputs(kAdminUsage, stdout);
      return 0;
    }
  }
  auto config = cloud::ParseConfig(args);
  if (!config) {
    log::Line(config.error().message());
    std::fputs(cloud::Usage().c_str(), stderr);
    return 2;
  }
  // Signals are taken by sigwait below, on this thread only.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Must come before Service::Create and HttpServer::Start, because the threads they start inherit
  // this mask. A thread with SIGTERM unblocked could receive it and end the process without Stop.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writing to a connection the peer has closed then returns an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  auto service = cloud::Service::Create(*config);
  if (!service) {
    log::Line(service.error().message());
    return 1;
  }
  // The server's handler keeps a reference to the service. Locals are destroyed in reverse order,
  // so server must stay declared after service.
  auto server = cloud::HttpServer::Start(**service, *config);
  if (!server) {
    log::Line(server.error().message());
    return 1;
  }
  // The outbox wins when both are configured, the same precedence Service::Create uses to choose
  // the mailer.
  std::string mail = !config->dev_outbox.empty() ? "development outbox " + config->dev_outbox.string()
                     : !config->smtp_url.empty() ? "smtp " + RedactUrl(config->smtp_url)
                                                 : "not configured";
  log::Infof("lumaread-cloud {} serving on {} (store {}, mail {}, google sign-in {})", kAppVersion,
             (*server)->BaseUrl(), config->postgres.empty() ? "sqlite " + (config->data_dir / "cloud.db").string()
                                                            : std::string("postgres"),
             mail, config->google_client_id.empty() || config->google_client_secret.empty() ? "off" : "on");
  // The port line on stdout lets a parent process that asked for port 0 find it.
  std::printf("listening %s\n", (*server)->BaseUrl().c_str());
  // Stdout to a pipe is buffered in full, so without the flush the parent would not see the port
  // while the service runs.
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  log::Infof("lumaread-cloud: stopping on signal {}", sig);
  (*server)->Stop();
  return 0;
}
