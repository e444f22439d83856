/*
 * Implements the account API apart from HTTP: Handle screens a request, finds its route and calls
 * one handler, which returns an ApiReply. Sign-in by e-mailed code or by Google ends in the same
 * way: a random session token goes to the client while the store gets only its hash, and later
 * requests present the token to BearerUser. Create must prepare the data directory, the server key
 * and the migrated store before the constructor runs, since that starts the sweeper thread on the
 * store. Limits, Google settings and the bad-token counters are shared between requests under mu_;
 * handlers work on copies of the settings.
 */
#include "cloud/service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <regex>

#include <fmt/format.h>

#include "cloud/dictionary.h"
#include "core/crypto.h"
#include "core/fs.h"
#include "core/log.h"

namespace lumaread::cloud {
namespace {

// Wall-clock time rather than a steady clock, because expiry times are stored and sent to clients
// and must keep their meaning after a restart.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

ApiReply Refuse(int status, const std::string& code, int64_t retry_after = 0) {
  ApiReply r;
  r.status = status;
  r.body = Json::object();
  r.body["error"] = code;
  if (retry_after > 0) {
    r.body["retryAfter"] = retry_after;
    r.retry_after = retry_after;
  }
  return r;
}

constexpr size_t kMaxAuthBody = 64 * 1024;

// The detail goes to the log only; the client learns no more than internal_error.
ApiReply Internal(const lumaread::Error& e) {
  log::Warnf("{}", e.message());
  return Refuse(500, "internal_error");
}

// The optional fields are left out when empty or zero, so a client must treat a missing avatarUrl
// or language as not set.
Json UserJson(const UserRecord& u) {
  Json j = Json::object();
  j["id"] = u.id;
  j["email"] = u.email;
  j["displayName"] = u.display_name;
  json::SetIfNotEmpty(j, "avatarUrl", u.avatar_url);
  json::SetIfNotEmpty(j, "nativeLanguage", u.native_language);
  json::SetIfNotEmpty(j, "learningLanguage", u.learning_language);
  json::SetIfNotZero(j, "profileUpdatedAt", u.profile_updated_at);
  return j;
}

ApiReply SessionReply(const std::string& token, int64_t expires_ms, const UserRecord& u) {
  ApiReply r;
  r.body["sessionToken"] = token;
  r.body["expiresAt"] = expires_ms;
  r.body["user"] = UserJson(u);
  return r;
}

// A JSON object body, or nothing.
std::optional<Json> ObjectBody(const std::string& body) {
  auto j = ParseJson(body);
  if (!j || !j->is_object()) return std::nullopt;
  return *j;
}

std::string Trim(std::string s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Checks the shape of a language tag, not whether the language exists: "zh-Hant-TW" passes,
// "english" does not. The longest match is 3 + 3 * 9 = 30 characters, so the size test refuses
// nothing the pattern would accept; it only keeps long input away from the regex.
bool ValidProfileLanguage(const std::string& s) {
  static const std::regex re("^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8}){0,3}$");
  return s.size() <= 35 && std::regex_match(s, re);
}

// The PKCE limits on length and alphabet, checked here so that a malformed verifier is refused
// without a call to Google.
bool ValidVerifier(const std::string& s) {
  if (s.size() < 43 || s.size() > 128) return false;
  for (unsigned char c : s) {
    if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')) return false;
  }
  return true;
}

}  // namespace

std::string NormalizeEmail(std::string_view email) {
  std::string s = Trim(std::string(email));
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t at = s.find('@');
  // The index of '@' is also the length of the local part, so this refuses an empty one and one
  // over 64 characters, along with a second '@'.
  if (s.size() > 254 || at == std::string::npos || at == 0 || at > 64 || s.find('@', at + 1) != std::string::npos)
    return "";
  // Both views point into s, which must not change from here until it is returned.
  std::string_view local(s.data(), at), domain(s.data() + at + 1, s.size() - at - 1);
  // Only the plain forms: nothing that could end a header or an SMTP command.
  for (unsigned char c : local) {
    if (!(std::isalnum(c) || std::string_view("!#$%&'*+-/=?^_`{|}~.").find(c) != std::string_view::npos)) return "";
  }
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return "";
  // Three characters is the shortest domain with a dot inside, as in "a.b"; a name without a dot,
  // such as "localhost", is refused.
  if (domain.size() < 3 || domain.find('.') == std::string_view::npos || domain.front() == '.' ||
      domain.back() == '.' || domain.find("..") != std::string_view::npos)
    return "";
  for (unsigned char c : domain) {
    if (!(std::isalnum(c) || c == '-' || c == '.')) return "";
  }
  return s;
}

// Returns the key CodeHash uses, as raw bytes: 64 hexadecimal characters in the file make 32
// bytes. An existing file that is unreadable or too short is an error and is never replaced. With
// a different key, codes already sent no longer verify; session tokens are hashed without it and
// stay valid.
Result<std::string> LoadOrCreateSecret(const std::filesystem::path& path) {
  auto read = [&]() -> Result<std::string> {
    auto text = fs::ReadFile(path, 4096);
    if (!text) return Fail(text.error());
    auto key = crypto::HexDecode(Trim(*text));
    if (!key || key->size() < 32) return Failf("server key {}: want at least 64 hexadecimal characters", path.string());
    return *key;
  };
  if (fs::Exists(path)) return read();
  LR_TRY(fs::MakeDirs(path.parent_path()));
  auto key = crypto::RandomBytes(32);
  if (!key) return Fail(key.error());
  // The key is written in full under a random name first, so the final path never shows a partial
  // file and two starting instances do not write to the same temporary one.
  auto tmp = path;
  tmp += ".new-" + crypto::RandomDigits(8);
  LR_TRY(fs::WriteFileAtomic(tmp, crypto::HexEncode(*key) + "\n", 0600));
  // link() never replaces: when another instance won the race, its key is used.
  int rc = ::link(tmp.c_str(), path.c_str());
  // Saved at once, because the unlink that follows may change errno.
  int err = errno;
  ::unlink(tmp.c_str());
  if (rc != 0 && err != EEXIST) return Fail(fs::ErrnoError("create server key", path, err));
  if (rc == 0) log::Infof("created server key {}", path.string());
  // Reads the file back instead of returning the generated key, so instances that raced to create
  // it all end up with the one that was linked.
  return read();
}

Result<std::unique_ptr<Service>> Service::Create(const Config& config) {
  // Addresses and session hashes are nobody else's business.
  bool fresh = !fs::Exists(config.data_dir);
  LR_TRY(fs::MakeDirs(config.data_dir));
  // Only a directory created here gets the private mode; one that already existed keeps the
  // permissions it has.
  if (fresh) ::chmod(config.data_dir.c_str(), 0700);
  auto secret = LoadOrCreateSecret(config.secret_file.empty() ? config.data_dir / "server.key" : config.secret_file);
  if (!secret) return Fail(secret.error());
  // The thread count is passed on to PostgreSQL up to 16: 64 threads still give 16.
  Result<std::unique_ptr<Database>> db = config.postgres.empty()
                                             ? OpenSqlite((config.data_dir / "cloud.db").string())
                                             : OpenPostgres(config.postgres, std::min(config.threads, 16));
  if (!db) return Fail(db.error());
  auto store = std::make_unique<Store>(std::move(*db));
  LR_TRY(store->Migrate());
  // Stays null when neither an outbox nor an SMTP server is configured. The service still starts,
  // and EmailRequest then answers 503.
  std::unique_ptr<Mailer> mailer;
  if (!config.dev_outbox.empty()) {
    mailer = NewOutboxMailer(config.dev_outbox);
  } else if (!config.smtp_url.empty()) {
    mailer = NewSmtpMailer({config.smtp_url, config.smtp_user, config.smtp_password, config.smtp_allow_plain});
  }
  return std::make_unique<Service>(config, std::move(store), std::move(mailer), std::move(*secret));
}

// The shelf reads config_, not the parameter that was just moved from. Members are initialized in
// the order the class declares them, so config_ has to be declared before dictionaries_.
Service::Service(Config config, std::unique_ptr<Store> store, std::unique_ptr<Mailer> mailer, std::string secret)
    : config_(std::move(config)),
      store_(std::move(store)),
      mailer_(std::move(mailer)),
      secret_(std::move(secret)),
      http_("Lumaread-Cloud/" + std::string(kAppVersion)),
      dictionaries_(std::make_unique<DictionaryShelf>(config_.dictionaries_dir)) {
  limits_ = config_.limits;
  if (auto id = store_->ServiceId()) service_id_ = *id;
  // Filled by position from five strings, so a swapped pair would still compile; the order must
  // follow GoogleSettings.
  google_ = {config_.google_client_id, config_.google_client_secret, config_.google_auth_url,
             config_.google_token_url, config_.google_userinfo_url};
  // Sweeps once at startup and then every ten minutes; a failed sweep is logged and tried again at
  // the next round. Nothing notifies cv and its predicate is never true, so the wait ends by
  // timeout or when the destructor requests a stop, which wakes it at once.
  sweeper_ = std::jthread([this](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    while (!stop.stop_requested()) {
      if (auto st = store_->Sweep(NowMs()); !st) log::Warnf("{}", st.error().message());
      std::unique_lock lock(m);
      cv.wait_for(lock, stop, std::chrono::minutes(10), [] { return false; });
    }
  });
}

Service::~Service() {
  // Joined here, before any member is destroyed, because the thread uses store_.
  sweeper_.request_stop();
  if (sweeper_.joinable()) sweeper_.join();
}

// Returns a copy, so a handler that takes it once works with one consistent set of limits even if
// SetLimits runs meanwhile.
Limits Service::limits() const {
  std::lock_guard lock(mu_);
  return limits_;
}

void Service::SetLimits(const Limits& limits) {
  std::lock_guard lock(mu_);
  limits_ = limits;
}

GoogleSettings Service::google() const {
  std::lock_guard lock(mu_);
  return google_;
}

void Service::SetGoogle(const GoogleSettings& google) {
  std::lock_guard lock(mu_);
  google_ = google;
}

// Keyed with the server secret because six digits allow only a million codes: with a plain hash,
// someone holding the database could try them all. EmailRequest stores this value and EmailVerify
// computes it again, so both must pass the same id and the code with its leading zeros.
std::string Service::CodeHash(const std::string& challenge_id, const std::string& code) const {
  // Bound to its challenge, so a hash says nothing about another one.
  std::string msg = challenge_id + "\n" + code;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
       reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), out, &len);
  return crypto::HexEncode(std::string_view(reinterpret_cast<const char*>(out), len));
}

// Returns the token first and its hash second. An unkeyed hash is enough here, unlike for codes,
// because 32 random bytes cannot be searched. BearerUser must hash the same way to find the
// session.
Result<std::pair<std::string, std::string>> Service::NewSessionToken() const {
  auto bytes = crypto::RandomBytes(32);
  if (!bytes) return Fail(bytes.error());
  std::string token = crypto::Base64UrlEncode(*bytes);
  return std::pair{token, crypto::Sha256Hex(token)};
}

// An error means the store failed; an empty optional means the request is not signed in, which
// callers answer with 401. token_hash is filled once a token of acceptable length is present, even
// if no session matches it.
Result<std::optional<UserRecord>> Service::BearerUser(const ApiRequest& req, std::string* token_hash) {
  constexpr std::string_view kPrefix = "Bearer ";
  if (req.authorization.size() <= kPrefix.size() || req.authorization.compare(0, kPrefix.size(), kPrefix) != 0) {
    return std::optional<UserRecord>();
  }
  std::string token = Trim(req.authorization.substr(kPrefix.size()));
  if (token.empty() || token.size() > 256) return std::optional<UserRecord>();
  std::string hash = crypto::Sha256Hex(token);
  if (token_hash) *token_hash = hash;
  auto user = store_->SessionUser(hash, NowMs());
  // Only a well-formed token without a session counts against the address, not a missing or
  // malformed header. The result is ignored: this request still gets its 401, and Handle turns
  // later ones away.
  if (user && !*user) (void)BadTokenLimited(req.client_ip, true);
  return user;
}

// Keeps a ten-minute window per address, as its start time and a count, in memory only. With count
// false it just asks. With a limit of 20, twenty unknown tokens are answered 401, and from then on
// requests with an Authorization header get 429 until ten minutes after the first. A limit of zero
// or less, or an empty address, turns the check off.
bool Service::BadTokenLimited(const std::string& ip, bool count) {
  constexpr int64_t kWindowMs = 10 * 60 * 1000;
  if (ip.empty()) return false;
  int64_t now = NowMs();
  std::lock_guard lock(mu_);
  // Reads limits_ directly, as mu_ is already held and limits() would lock it again.
  if (limits_.bad_tokens_per_ip <= 0) return false;
  // Kept small: expired windows go whenever the map grows large.
  if (bad_tokens_.size() > 100000) {
    std::erase_if(bad_tokens_, [&](const auto& e) { return now - e.second.first >= kWindowMs; });
  }
  auto it = bad_tokens_.find(ip);
  if (it != bad_tokens_.end() && now - it->second.first >= kWindowMs) {
    bad_tokens_.erase(it);
    it = bad_tokens_.end();
  }
  // Asking uses >= because the request at hand is not counted yet, while the counting path below
  // has already added it and uses >.
  if (!count) return it != bad_tokens_.end() && it->second.second >= limits_.bad_tokens_per_ip;
  if (it == bad_tokens_.end()) it = bad_tokens_.emplace(ip, std::pair<int64_t, int>{now, 0}).first;
  ++it->second.second;
  return it->second.second > limits_.bad_tokens_per_ip;
}

ApiReply Service::Handle(const ApiRequest& req) {
  struct Route {
    const char* method;
    const char* path;
    ApiReply (Service::*fn)(const ApiRequest&);
  };
  static const Route routes[] = {
      {"POST", "/auth/email/request", &Service::EmailRequest},
      {"POST", "/auth/email/verify", &Service::EmailVerify},
      {"POST", "/auth/google", &Service::GoogleSignIn},
      {"GET", "/me", &Service::Me},
      {"POST", "/me/profile", &Service::Profile},
      {"POST", "/auth/logout", &Service::Logout},
      {"POST", "/sync/v1/pull", &Service::SyncPull},
      {"POST", "/sync/v1/push", &Service::SyncPush},
  };
  // A request that changes state comes as JSON: a cross-site form post (which
  // a browser sends without asking) cannot, so it cannot set off code e-mails.
  if (req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS") {
    // Drops parameters before comparing: "Application/JSON; charset=utf-8" becomes
    // "application/json". Without a ';' find returns npos and the whole value is kept.
    std::string type = req.content_type.substr(0, req.content_type.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    for (char& ch : type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (type != "application/json") return Refuse(415, "unsupported_media_type");
  }
  // An address that keeps trying unknown session tokens is held off before
  // any token is looked up.
  if (!req.authorization.empty() && BadTokenLimited(req.client_ip, false)) return Refuse(429, "too_many_requests", 600);
  // Only a sync push needs a large body; everything else stays small.
  if (req.body.size() > kMaxAuthBody && req.path != "/sync/v1/push") return Refuse(413, "request_too_large");
  // These go by prefix, which the table below cannot express, since it compares whole paths.
  if (req.path == "/v1/lookup" || req.path.starts_with("/v1/dictionaries/") || req.path.starts_with("/store/")) {
    return DictionaryRoute(req);
  }
  if (req.path == "/auth/desktop/config") {
    return req.method == "GET" ? DesktopConfig() : Refuse(405, "method_not_allowed");
  }
  if (req.path == "/healthz") {
    if (req.method != "GET") return Refuse(405, "method_not_allowed");
    // Reading the schema version makes the check fail when the database does not answer, not only
    // when the process is down.
    auto v = store_->SchemaVersion();
    if (!v) return Internal(v.error());
    ApiReply r;
    r.body["ok"] = true;
    return r;
  }
  // The first entry with the path decides, and a different method there is refused at once. A
  // second entry for the same path with another method would never be reached.
  for (const auto& route : routes) {
    if (req.path != route.path) continue;
    if (req.method != route.method) return Refuse(405, "method_not_allowed");
    return (this->*route.fn)(req);
  }
  return Refuse(404, "not_found");
}

ApiReply Service::EmailRequest(const ApiRequest& req) {
  auto body = ObjectBody(req.body);
  if (!body) return Refuse(400, "invalid_request");
  std::string email = NormalizeEmail(json::GetString(*body, "email"));
  if (email.empty()) return Refuse(400, "invalid_email");
  std::string language = NormalizeMailLanguage(json::GetString(*body, "language"));
  if (!mailer_) return Refuse(503, "email_not_configured");
  Limits lim = limits();

  auto existing = store_->FindUserByEmail(email);
  if (!existing) return Internal(existing.error());
  if (*existing && (*existing)->disabled) return Refuse(403, "account_disabled");
  // A new account only for listed addresses: no code is sent otherwise.
  if (!*existing && !SignupAllowed(config_.signup_allow, email)) return Refuse(403, "signup_not_allowed");

  int64_t now = NowMs();
  // The keys carry a prefix so that counters for the same address or IP stay apart. The checks
  // above come first, so a request they refuse uses up none of these allowances.
  std::vector<RateRule> rules = {
      {"resend:" + email, lim.resend_interval.count() * 1000, 1, "resend_too_soon"},
      {"hour:" + email, 3600 * 1000, lim.codes_per_hour, "too_many_requests"},
  };
  if (lim.requests_per_ip_hour > 0 && !req.client_ip.empty()) {
    rules.push_back({"ip:" + req.client_ip, 3600 * 1000, lim.requests_per_ip_hour, "too_many_requests"});
  }
  auto refused = store_->Hit(rules, now);
  if (!refused) return Internal(refused.error());
  if (*refused) return Refuse(429, (*refused)->error, (*refused)->retry_after_s);

  // 18 bytes encode to 24 base64url characters, well within the 64 EmailVerify accepts.
  auto id_bytes = crypto::RandomBytes(18);
  auto code_bytes = crypto::RandomBytes(4);
  if (!id_bytes || !code_bytes) return Internal(lumaread::Error("secure random source failed"));
  std::string challenge_id = crypto::Base64UrlEncode(*id_bytes);
  // Six digits; the slight bias of 2^32 mod 10^6 is far below a guess's odds.
  uint32_t n = 0;
  // Builds one 32-bit number, high byte first; the cast keeps a negative char from setting the
  // upper bits. Bytes 00 0F 42 47 give 1000007, and the remainder 7 is padded to the code
  // "000007".
  for (char c : *code_bytes) n = (n << 8) | static_cast<uint8_t>(c);
  std::string code = fmt::format("{:06d}", n % 1000000);

  int64_t expires = now + lim.code_ttl.count() * 1000;
  // Stored before the mail is sent, so the code can be checked as soon as it arrives. Only its
  // hash is kept.
  if (auto st = store_->CreateChallenge(challenge_id, email, CodeHash(challenge_id, code), now, expires); !st) {
    return Internal(st.error());
  }
  std::string from = config_.mail_from.empty() ? "Lumaread <no-reply@localhost>" : config_.mail_from;
  if (auto st = mailer_->Send(CodeMessage(language, from, email, code, lim.code_ttl)); !st) {
    log::Warnf("code e-mail to {} not delivered: {}", email, st.error().message());
    // The code never arrived: drop it and let the user ask again at once.
    (void)store_->DeleteChallenge(challenge_id);
    (void)store_->ForgetRate("resend:" + email);
    // Only the resend counter was cleared; the hourly counters for the e-mail and IP address keep
    // this request.
    return Refuse(502, "email_delivery_failed");
  }
  ApiReply r;
  r.body["challengeId"] = challenge_id;
  r.body["expiresIn"] = lim.code_ttl.count();
  r.body["resendAfter"] = lim.resend_interval.count();
  return r;
}

ApiReply Service::EmailVerify(const ApiRequest& req) {
  auto body = ObjectBody(req.body);
  if (!body) return Refuse(400, "invalid_request");
  std::string email = NormalizeEmail(json::GetString(*body, "email"));
  std::string challenge_id = Trim(json::GetString(*body, "challengeId"));
  std::string code = Trim(json::GetString(*body, "code"));
  if (email.empty()) return Refuse(400, "invalid_email");
  if (challenge_id.empty() || challenge_id.size() > 64) return Refuse(400, "invalid_request");
  // Malformed input is refused before the limiter and the store, so a mistyped length costs none
  // of the attempts.
  bool digits = code.size() == 6;
  for (char c : code) digits = digits && c >= '0' && c <= '9';
  if (!digits) return Refuse(400, "invalid_code");

  Limits lim = limits();
  int64_t now = NowMs();
  // Guessing codes across many challenges from one address is held back here;
  // each challenge's own attempts are counted in its row.
  if (lim.verifies_per_ip_hour > 0 && !req.client_ip.empty()) {
    auto refused = store_->Hit({{"verify-ip:" + req.client_ip, 3600 * 1000, lim.verifies_per_ip_hour,
                                 "too_many_requests"}},
                               now);
    if (!refused) return Internal(refused.error());
    if (*refused) return Refuse(429, (*refused)->error, (*refused)->retry_after_s);
  }
  // Made before the code is checked, because the store takes the token's hash in the same call. On
  // any refusal the token is simply dropped and never reaches the client.
  auto token = NewSessionToken();
  if (!token) return Internal(token.error());
  int64_t expires = now + lim.session_ttl.count() * 1000;
  std::string want = CodeHash(challenge_id, code);
  // The store finds the challenge and reports the outcome; the callback only compares hashes, in
  // constant time, so timing does not tell how much of a guess matched.
  auto result = store_->VerifyChallenge(
      challenge_id, email, lim.max_code_attempts,
      [&](const std::string& stored) { return crypto::ConstantTimeEqual(stored, want); }, token->second, now,
      expires);
  if (!result) return Internal(result.error());
  // No default branch, so a compiler that warns about unhandled enum values points here when an
  // outcome is added.
  switch (result->outcome) {
    case VerifyOutcome::kUnknown:
      return Refuse(400, "invalid_or_expired_code");
    case VerifyOutcome::kExpired:
      return Refuse(400, "code_expired");
    case VerifyOutcome::kTooManyAttempts:
      return Refuse(429, "too_many_attempts");
    case VerifyOutcome::kWrongCode:
      return Refuse(400, "invalid_code");
    case VerifyOutcome::kOk:
      break;
  }
  if (result->user.disabled) return Refuse(403, "account_disabled");
  return SessionReply(token->first, expires, result->user);
}

ApiReply Service::DesktopConfig() {
  GoogleSettings g = google();
  ApiReply r;
  // Without a secret the exchange cannot work, so no id is offered either.
  r.body["googleClientId"] = g.client_secret.empty() ? "" : g.client_id;
  r.body["authorizationEndpoint"] = g.auth_url;
  return r;
}

ApiReply Service::GoogleSignIn(const ApiRequest& req) {
  auto body = ObjectBody(req.body);
  if (!body) return Refuse(400, "invalid_request");
  std::string platform = json::GetString(*body, "platform");
  std::string code = json::GetString(*body, "code");
  std::string verifier = json::GetString(*body, "codeVerifier");
  std::string redirect = json::GetString(*body, "redirectUri");
  if (platform != "desktop" || code.empty() || code.size() > 2048 || !ValidVerifier(verifier)) {
    return Refuse(400, "invalid_request");
  }
  if (!IsLoopbackRedirect(redirect)) return Refuse(400, "redirect_uri_not_allowed");
  // A copy, so mu_ is not held while the exchange waits on the network.
  GoogleSettings g = google();
  if (g.client_id.empty() || g.client_secret.empty()) return Refuse(503, "google_client_not_configured");

  auto identity = ExchangeGoogleCode(http_, g, code, verifier, redirect);
  if (!identity) {
    log::Warnf("google sign-in: {}", identity.error().message());
    // 502 tells the client that Google could not be reached; 401 means the exchange failed in
    // another way. The body is the same for both.
    bool unreachable = identity.error().Is(kGoogleUnreachable);
    return Refuse(unreachable ? 502 : 401, "google_authorization_failed");
  }
  std::string email = NormalizeEmail(identity->email);
  if (email.empty()) return Refuse(401, "google_authorization_failed");
  // The list limits new accounts only: an address not on it may still sign in when its account
  // exists. For a listed address the lookup is skipped.
  if (!SignupAllowed(config_.signup_allow, email)) {
    auto existing = store_->FindUserByEmail(email);
    if (!existing) return Internal(existing.error());
    if (!*existing) return Refuse(403, "signup_not_allowed");
  }
  Limits lim = limits();
  auto token = NewSessionToken();
  if (!token) return Internal(token.error());
  // Read after the exchange, so time spent waiting for Google does not shorten the session.
  int64_t now = NowMs();
  int64_t expires = now + lim.session_ttl.count() * 1000;
  auto user = store_->SignInGoogle(identity->sub, email, identity->name, identity->picture, token->second, now,
                                   expires);
  if (!user) return Internal(user.error());
  if (user->disabled) return Refuse(403, "account_disabled");
  return SessionReply(token->first, expires, *user);
}

ApiReply Service::Me(const ApiRequest& req) {
  auto user = BearerUser(req);
  if (!user) return Internal(user.error());
  if (!*user) return Refuse(401, "unauthorized");
  ApiReply r;
  r.body["user"] = UserJson(**user);
  return r;
}

// Both languages are validated before anything is written, so one bad value leaves the profile
// unchanged. When both are missing or blank, nothing is stored and the current profile is
// returned.
ApiReply Service::Profile(const ApiRequest& req) {
  auto user = BearerUser(req);
  if (!user) return Internal(user.error());
  if (!*user) return Refuse(401, "unauthorized");
  auto body = ObjectBody(req.body);
  if (!body) return Refuse(400, "invalid_request");
  std::string native = Trim(json::GetString(*body, "nativeLanguage"));
  std::string learning = Trim(json::GetString(*body, "learningLanguage"));
  if ((!native.empty() && !ValidProfileLanguage(native)) || (!learning.empty() && !ValidProfileLanguage(learning))) {
    return Refuse(400, "invalid_request");
  }
  UserRecord u = **user;
  if (!native.empty() || !learning.empty()) {
    // The profile time is passed in seconds, unlike the millisecond times used for sessions and
    // challenges.
    auto updated = store_->UpdateProfile(u.id, native, learning, NowMs() / 1000);
    if (!updated) return Internal(updated.error());
    u = *updated;
  }
  ApiReply r;
  r.body["user"] = UserJson(u);
  return r;
}

ApiReply Service::Logout(const ApiRequest& req) {
  std::string hash;
  auto user = BearerUser(req, &hash);
  if (!user) return Internal(user.error());
  if (!*user) return Refuse(401, "unauthorized");
  // Removes only the session whose token came with this request; the account's other sessions stay
  // signed in.
  if (auto st = store_->DeleteSession(hash); !st) return Internal(st.error());
  return ApiReply{};
}

}  // namespace lumaread::cloud
