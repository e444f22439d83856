/*
 * Runs the account service and its HTTP server inside the test process, with its data in a
 * temporary folder. Start turns the options into one configuration, creates the service from it
 * and then the server on top of the service. That configuration is kept so that a second instance
 * can be started on the same data. Tests read mailed codes back from message files in the outbox
 * folder, which is used only when no SMTP address is given.
 */
#include "tests/support/cloud_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "core/crypto.h"
#include "core/fs.h"
#include "tests/support/temp_dir.h"

namespace lumaread::testing {
namespace {

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 become where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Blanks and the carriage return that getline leaves are removed before the test, so "  123 456"
// counts as 123456, while "Code: 123456" does not. Without a header break the whole message is
// searched.
std::optional<std::string> CodeFromMessage(const std::string& message) {
  size_t body = message.find("\r\n\r\n");
  std::istringstream in(body == std::string::npos ? message : message.substr(body));
  std::string line;
  while (std::getline(in, line)) {
    std::string t;
    for (char c : line) {
      if (c != ' ' && c != '\r' && c != '\t') t += c;
    }
    if (t.size() == 6 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return t;
  }
  return std::nullopt;
}

// The skip and fail macros return only from this function, so the caller has to look at *out
// before going on.
void CloudFixture::StartForTest(const CloudFixtureOptions& options, std::unique_ptr<CloudFixture>* out) {
  auto started = Start(options);
  if (started) {
    *out = std::move(*started);
    return;
  }
  if (options.backend == CloudBackend::kPostgres) GTEST_SKIP() << "PostgreSQL unavailable: " << started.error().message();
  FAIL() << started.error().message();
}

Result<std::unique_ptr<CloudFixture>> CloudFixture::Start(CloudFixtureOptions options) {
  std::unique_ptr<CloudFixture> f(new CloudFixture());
  auto base = fs::CreateTempDir(std::filesystem::temp_directory_path(), "lumaread-cloud-");
  if (!base) return Fail(base.error());
  // Set before anything else can fail, so that an early return below destroys the fixture and its
  // destructor removes the folder.
  f->data_dir_ = *base / "data";
  f->outbox_ = *base / "outbox";

  cloud::Config c;
  c.data_dir = f->data_dir_;
  c.listen_host = "127.0.0.1";
  // Port 0 lets the system pick a free one, so fixtures and second instances can run side by side.
  c.listen_port = 0;
  c.tls_cert = options.tls_cert;
  c.tls_key = options.tls_key;
  c.threads = 256;
  c.limits = options.limits;
  c.dictionaries_dir = options.dictionaries_dir;
  c.signup_allow = options.signup_allow;
  if (options.smtp_url.empty()) {
    c.dev_outbox = f->outbox_;
  } else {
    c.smtp_url = options.smtp_url;
    c.smtp_user = options.smtp_user;
    c.smtp_password = options.smtp_password;
    c.smtp_allow_plain = true;
    c.mail_from = "Lumaread <no-reply@lumaread.test>";
  }
  c.google_client_id = options.google_client_id;
  c.google_client_secret = options.google_client_secret;
  // An empty option leaves the configuration's own default address in place.
  if (!options.google_auth_url.empty()) c.google_auth_url = options.google_auth_url;
  if (!options.google_token_url.empty()) c.google_token_url = options.google_token_url;
  if (!options.google_userinfo_url.empty()) c.google_userinfo_url = options.google_userinfo_url;
  if (options.backend == CloudBackend::kPostgres) {
    auto pg = PgCluster::Shared();
    if (!pg) return Wrap("postgresql cluster", pg.error());
    // The fixture holds a share of the cluster, and the destructor body stops server and service
    // before that member is released.
    f->pg_ = *pg;
    auto conninfo = f->pg_->CreateDatabase();
    if (!conninfo) return Wrap("postgresql database", conninfo.error());
    c.postgres = *conninfo;
  }
  f->config_ = c;
  auto service = cloud::Service::Create(c);
  if (!service) return Fail(service.error());
  f->service_ = std::move(*service);
  auto server = cloud::HttpServer::Start(*f->service_, c);
  if (!server) return Fail(server.error());
  f->server_ = std::move(*server);
  return f;
}

// The server was started on a reference to the service, so it goes first. The folder is removed
// last, once neither can use it. Its parent is removed because data and outbox are both subfolders
// of the temporary one.
CloudFixture::~CloudFixture() {
  server_.reset();
  service_.reset();
  if (!data_dir_.empty() && !std::getenv("LUMAREAD_KEEP_TEST_DIRS")) (void)fs::RemoveAll(data_dir_.parent_path());
}

std::vector<std::string> CloudFixture::Messages(const std::string& email) const {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // With the error code overload, a missing outbox yields an empty list instead of an exception.
  for (const auto& e : std::filesystem::directory_iterator(outbox_, ec)) {
    if (e.path().extension() == ".eml") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());  // names start with the time
  std::vector<std::string> out;
  std::string want = "to: " + Lower(email) + "\r\n";
  for (const auto& p : files) {
    std::string text = ReadAll(p);
    if (Lower(text).find(want) != std::string::npos) out.push_back(text);
  }
  return out;
}

std::optional<std::string> CloudFixture::LatestCode(const std::string& email) const {
  auto messages = Messages(email);
  if (messages.empty()) return std::nullopt;
  return CodeFromMessage(messages.back());
}

// The saved configuration holds the values from the start, so limits and Google settings changed
// since then are copied over from the running service. The caller owns the result and should drop
// it before the fixture, whose destructor deletes the data folder.
Result<CloudInstance> CloudFixture::StartSecondInstance() const {
  CloudInstance out;
  auto service = cloud::Service::Create(config_);
  if (!service) return Fail(service.error());
  out.service = std::move(*service);
  out.service->SetLimits(service_->limits());
  out.service->SetGoogle(service_->google());
  auto server = cloud::HttpServer::Start(*out.service, config_);
  if (!server) return Fail(server.error());
  out.server = std::move(*server);
  return out;
}

void CloudFixture::SetGoogle(const GoogleStandIn& google) {
  service_->SetGoogle({google.client_id(), google.client_secret(), google.AuthUrl(), google.TokenUrl(),
                       google.UserInfoUrl()});
}

}  // namespace lumaread::testing
