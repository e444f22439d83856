#pragma once

// The real account service (lumaread-cloud) in this process, on an ephemeral
// loopback port, for tests of the service and of the desktop account client:
// SQLite in a temporary folder, or a fresh database in a throw-away
// PostgreSQL cluster; codes go to a development outbox that tests read.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/config.h"
#include "cloud/server.h"
#include "cloud/service.h"
#include "core/error.h"
#include "tests/support/google_stand_in.h"
#include "tests/support/pg_cluster.h"

namespace lumaread::testing {

enum class CloudBackend { kSqlite, kPostgres };

// One more service instance (its own server) on a fixture's database and key.
struct CloudInstance {
  std::unique_ptr<cloud::Service> service;
  std::unique_ptr<cloud::HttpServer> server;  // stops before the service goes
};

struct CloudFixtureOptions {
  CloudBackend backend = CloudBackend::kSqlite;
  cloud::Limits limits;  // the service's defaults unless changed
  // Empty: e-mails go to the development outbox. Otherwise sent by SMTP here
  // (plain smtp:// allowed, for a loopback stand-in).
  std::string smtp_url;
  std::string smtp_user, smtp_password;
  // Google endpoints and credentials; SetGoogle() takes them from a stand-in.
  std::string google_client_id, google_client_secret;
  std::string google_auth_url, google_token_url, google_userinfo_url;
  // Dictionary packages (service/ and store/ folders); none when empty.
  std::filesystem::path dictionaries_dir;
  // Who may create an account (Config::signup_allow); empty: anyone.
  std::vector<std::string> signup_allow;
  // Serve HTTPS with this certificate chain and key (PEM); plain HTTP when empty.
  std::filesystem::path tls_cert, tls_key;
};

class CloudFixture {
 public:
  // Fails (with the reason) when the back end cannot start, e.g. PostgreSQL
  // unavailable: callers GTEST_SKIP with that message.
  static Result<std::unique_ptr<CloudFixture>> Start(CloudFixtureOptions options = {});
  // Start for a test's SetUp: an unavailable PostgreSQL skips the test, any
  // other failure fails it, and *out stays null (SetUp then returns).
  static void StartForTest(const CloudFixtureOptions& options, std::unique_ptr<CloudFixture>* out);
  ~CloudFixture();

  // "http://127.0.0.1:<port>"
  std::string BaseUrl() const { return server_->BaseUrl(); }
  int port() const { return server_->port(); }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& outbox() const { return outbox_; }

  // The six-digit code of the newest outbox message to this address (any
  // letter case), or nullopt.
  std::optional<std::string> LatestCode(const std::string& email) const;
  // Outbox messages to this address, oldest first (whole message text).
  std::vector<std::string> Messages(const std::string& email) const;

  cloud::Limits limits() const { return service_->limits(); }
  void SetLimits(const cloud::Limits& limits) { service_->SetLimits(limits); }
  // Points Google sign-in at the stand-in, with its client id and secret.
  void SetGoogle(const GoogleStandIn& google);

  cloud::Service& service() { return *service_; }
  // A second instance sharing the database, as behind a load balancer.
  Result<CloudInstance> StartSecondInstance() const;

 private:
  CloudFixture() = default;
  std::shared_ptr<PgCluster> pg_;
  std::filesystem::path data_dir_, outbox_;
  cloud::Config config_;
  std::unique_ptr<cloud::Service> service_;
  std::unique_ptr<cloud::HttpServer> server_;
};

// Reads the code out of a message written to the development outbox by
// lumaread-cloud (the first line that holds exactly six digits).
std::optional<std::string> CodeFromMessage(const std::string& message);

}  // namespace lumaread::testing
