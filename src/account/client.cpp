// The account client: stored session, e-mail sign-in, profile, sign-out and
// the request helpers the other account functions share.

#include "account/client.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "account/messages.h"
#include "core/fs.h"
#include "core/numbers.h"
#include "core/text.h"
#include "library/store.h"

#ifndef LUMAREAD_ACCOUNT_API_URL
// The guard lets the build supply its own value. It is read only when Options::default_api_url is
// nullopt, by the constructor and by SetAccountServer when the address is emptied.
#define LUMAREAD_ACCOUNT_API_URL ""
#endif
#ifndef LUMAREAD_GOOGLE_DESKTOP_CLIENT_ID
#define LUMAREAD_GOOGLE_DESKTOP_CLIENT_ID ""
#endif

namespace lumaread::account {

namespace {

// 4 MiB (4 * 1024 * 1024), the cap baseRequest puts on an answer's body; the probe in
// SetAccountServer sets its own, smaller one.
constexpr int64_t kMaxAnswerBytes = 4194304;

// The bare std::unexpected converts to a Status or to a Result of whatever type, so one helper
// serves functions with different return types.
std::unexpected<Error> Message(std::string_view text) { return Fail(std::string(text)); }

// One of the texts with a "{}" slot.
std::string Fill(std::string_view format, std::string_view value) {
  // Only the first slot is filled and the value is not scanned again, so braces inside a service's
  // code are inserted as they are. A text without a slot comes back unchanged.
  std::string out(format);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// Redirects are not followed, so a 3xx answer reaches the callers and counts as a failure here.
bool Is2xx(int status) { return status >= 200 && status <= 299; }

// A failed TLS handshake or certificate check is not a network outage: the
// learner (or the service's operator) has a certificate to look at.
std::string_view TransportMessage(const Error& e) {
  // The choice rests on the wording of the error and is case-sensitive; a message with none of
  // these marks is reported as a network problem.
  const std::string& m = e.message();
  for (std::string_view mark : {"SSL", "ssl", "certificate", "TLS", "tls"}) {
    if (m.find(mark) != std::string::npos) return msg::kTlsFailed;
  }
  return msg::kNetwork;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

Json ToJson(const User& u) {
  // The first three keys are written even when empty. The key names must match those in
  // UserFromJson, which reads the stored session back.
  Json j = Json::object();
  j["id"] = u.id;
  j["email"] = u.email;
  j["displayName"] = u.displayName;
  json::SetIfNotEmpty(j, "avatarUrl", u.avatarUrl);
  json::SetIfNotEmpty(j, "nativeLanguage", u.nativeLanguage);
  json::SetIfNotEmpty(j, "learningLanguage", u.learningLanguage);
  json::SetIfNotZero(j, "profileUpdatedAt", u.profileUpdatedAt);
  return j;
}

// This is also the stored form: writeStoredSession dumps it and parseStoredSession reads it again.
// Renaming a key here alone would make sessions already on disk unreadable.
Json ToJson(const Session& s) {
  Json j = Json::object();
  j["sessionToken"] = s.sessionToken;
  j["expiresAt"] = s.expiresAt;
  j["user"] = ToJson(s.user);
  return j;
}

Json ToJson(const EmailChallenge& c) {
  Json j = Json::object();
  j["challengeId"] = c.challengeId;
  j["expiresIn"] = c.expiresIn;
  j["resendAfter"] = c.resendAfter;
  return j;
}

User UserFromJson(const Json& j) {
  User u;
  u.id = json::GetString(j, "id");
  u.email = json::GetString(j, "email");
  u.displayName = json::GetString(j, "displayName");
  u.avatarUrl = json::GetString(j, "avatarUrl");
  u.nativeLanguage = json::GetString(j, "nativeLanguage");
  u.learningLanguage = json::GetString(j, "learningLanguage");
  u.profileUpdatedAt = json::GetInt(j, "profileUpdatedAt");
  return u;
}

Session SessionFromJson(const Json& j) {
  Session s;
  s.sessionToken = json::GetString(j, "sessionToken");
  s.expiresAt = json::GetInt(j, "expiresAt");
  // Without a "user" key, or when j is not an object, the default User stays. Its empty id is what
  // parseStoredSession and VerifyEmailCode reject.
  if (j.is_object()) {
    if (auto it = j.find("user"); it != j.end()) s.user = UserFromJson(*it);
  }
  return s;
}

// Blank, unparsable or incomplete text all read as signed out rather than as an error, so a
// damaged setting leads to a new sign-in. expiresAt plays no part in the decision.
std::optional<Session> parseStoredSession(std::string_view text) {
  if (TrimAscii(text).empty()) return std::nullopt;
  auto parsed = ParseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Session s = SessionFromJson(*parsed);
  if (s.sessionToken.empty() || s.user.id.empty()) return std::nullopt;
  return s;
}

// ---------------------------------------------------------------------------
// Pure helpers

std::string normalizeAuthLanguage(std::string_view s) {
  // Case and separators are evened out first, so " zh_TW " becomes "zh-tw" and matches below.
  std::string v = LowerAscii(TrimAscii(s));
  for (char& c : v) {
    if (c == '_') c = '-';
  }
  auto starts = [&v](std::string_view p) { return v.starts_with(p); };
  // The longer Chinese prefixes must be tested before plain "zh", which would match them as well.
  if (starts("zh-tw") || starts("zh-hk") || starts("zh-mo") || starts("zh-hant")) return "zh-Hant";
  if (starts("zh")) return "zh";
  // A prefix is enough: "pt_BR" arrives here as "pt-br" and gives "pt".
  for (std::string_view code : {"en", "ja", "ko", "es", "pt", "fr", "vi"}) {
    if (starts(code)) return std::string(code);
  }
  return "zh";
}

// A known code decides before the status is looked at: "invalid_code" with status 429 still gives
// kInvalidCode. The status alone matters only for 429 and, when there is no code, in the last
// line, where 503 is filled into kServiceUnavailable.
std::string formatAuthError(std::string_view code, int status, int64_t retryAfter) {
  if (code == "unauthorized") return std::string(msg::kSignedOut);
  if (code == "code_expired") return std::string(msg::kCodeExpired);
  if (code == "invalid_code") return std::string(msg::kInvalidCode);
  if (code == "invalid_email") return std::string(msg::kInvalidEmail);
  if (code == "invalid_request") return std::string(msg::kInvalidRequest);
  if (code == "account_disabled" || code == "email_account_unavailable") return std::string(msg::kAccountUnavailable);
  if (code == "signup_not_allowed") return std::string(msg::kSignupNotAllowed);
  if (code == "too_many_attempts") return std::string(msg::kTooManyAttempts);
  if (code == "email_not_configured") return std::string(msg::kEmailNotConfigured);
  if (code == "email_delivery_failed") return std::string(msg::kEmailDeliveryFailed);
  if (code == "email_sign_in_required") return std::string(msg::kEmailSignInRequired);
  if (code == "invalid_or_expired_code") return std::string(msg::kInvalidOrExpiredCode);
  if (code == "redirect_uri_not_allowed") return std::string(msg::kRedirectRefused);
  if (code == "google_authorization_failed") return std::string(msg::kGoogleAuthFailed);
  if (code == "google_client_not_configured") return std::string(msg::kGoogleClientNotConfigured);
  if (code == "rate_limited" || code == "resend_too_soon" || code == "too_many_requests" || status == 429) {
    if (retryAfter > 0) return Fill(msg::kRateLimitedSeconds, std::to_string(retryAfter));
    return std::string(msg::kRateLimited);
  }
  if (!code.empty()) return Fill(msg::kRequestFailedCode, code);
  return Fill(msg::kServiceUnavailable, std::to_string(status));
}

// Paths such as "/me" are appended directly to the result, so a slash left at the end would be
// doubled. Text made only of slashes becomes empty, which the callers take as no address given.
std::string cleanBaseURL(std::string_view raw) {
  std::string v = TrimAscii(raw);
  while (!v.empty() && v.back() == '/') v.pop_back();
  return v;
}

bool isLoopbackHTTP(std::string_view url) {
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  std::string text(url);
  bool loopback = false;
  // With no flags curl does not guess a scheme, so a bare host name fails to parse and is not
  // loopback.
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    // Both pointers start as null because the second lookup is skipped when the first fails, and
    // curl_free accepts null.
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      std::string h = LowerAscii(host);
      if (LowerAscii(scheme) == "http") {
        // 127.0.0.0/8 in dotted form: curl has already normalised the address.
        bool v4 = h.starts_with("127.") && h.find_first_not_of("0123456789.") == std::string::npos;
        loopback = v4 || h == "[::1]" || h == "localhost";
      }
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return loopback;
}

// ---------------------------------------------------------------------------
// Client

Client::Client(library::Store& store, Options options) : store_(store), options_(std::move(options)) {
  // An injected lookup replaces the process environment entirely: a name it does not know reads as
  // empty, with no second try through std::getenv.
  auto env = [this](const char* name) -> std::string {
    if (options_.getenv) return options_.getenv(name).value_or("");
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  // The address is taken from the environment, then the setting, then the default, and the first
  // one that is not empty after cleaning wins. Each step names its source before the next one
  // tests the address, so a blank variable falls through and its label is overwritten.
  api_url_ = cleanBaseURL(env("LUMAREAD_API_URL"));
  api_url_source_ = "environment";
  if (api_url_.empty()) {
    auto chosen = store_.GetSetting(library::kSettingAuthServer);
    // A setting that cannot be read counts as not set, so construction goes on to the default.
    api_url_ = chosen ? cleanBaseURL(*chosen) : std::string();
    api_url_source_ = "setting";
  }
  if (api_url_.empty()) {
    api_url_ = cleanBaseURL(options_.default_api_url.value_or(LUMAREAD_ACCOUNT_API_URL));
    api_url_source_ = api_url_.empty() ? "none" : "default";
  }
  if (auto ca = store_.GetSetting(kSettingAuthCa)) ca_file_ = TrimAscii(*ca);
  google_client_id_ = TrimAscii(env("GOOGLE_DESKTOP_CLIENT_ID"));
  if (google_client_id_.empty()) {
    google_client_id_ = TrimAscii(options_.default_google_client_id.value_or(LUMAREAD_GOOGLE_DESKTOP_CLIENT_ID));
  }
}

// The body runs before the members are destroyed, so this call still finds googleMu and the Google
// fields alive.
Client::~Client() { CancelGoogleSignIn(); }

void Client::SetLanguage(std::string_view language) {
  // Normalising before the lock keeps the locked part to a single move. The result is never empty,
  // so language_ is empty only until the first call.
  std::string normalized = normalizeAuthLanguage(language);
  std::lock_guard lock(googleMu);
  language_ = std::move(normalized);
}

void Client::SetOnFocusDesktop(std::function<void()> callback) {
  std::lock_guard lock(googleMu);
  on_focus_desktop_ = std::move(callback);
}

void Client::SetOpenBrowser(std::function<Status(const std::string& url)> opener) {
  std::lock_guard lock(googleMu);
  open_browser_ = std::move(opener);
}

std::string Client::resolveLanguage() {
  std::lock_guard lock(googleMu);
  // An unset language gives "en", unlike SetLanguage with empty text, which stores "zh".
  return language_.empty() ? "en" : language_;
}

namespace {
// Tokens and codes travel only under TLS, except to a service on this machine.
bool allowedServiceURL(const std::string& url) {
  // The scheme test ignores case. Plain http gets through only by way of isLoopbackHTTP.
  return LowerAscii(url).starts_with("https://") || isLoopbackHTTP(url);
}

// An absolute http(s) address with a host and nothing after the path (no query, fragment or
// user name, which would only carry surprises into every request).
bool wellFormedServerURL(const std::string& url) {
  // cleanBaseURL has already trimmed the ends, so this catches white space inside the address.
  if (url.find_first_of(" \t\r\n") != std::string::npos) return false;
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  bool ok = false;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* part = nullptr;
    // The order matters: host[0] may be read only after the host lookup has succeeded.
    ok = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
         curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host[0] != '\0';
    if (ok) {
      const std::string s = LowerAscii(scheme);
      ok = s == "https" || s == "http";
    }
    // For these parts curl returns an error code when the part is absent, so CURLUE_OK means it is
    // present and the address is refused. The shared pointer is freed and reset on each pass,
    // which keeps the next curl_free valid when the lookup is skipped.
    for (CURLUPart p : {CURLUPART_QUERY, CURLUPART_FRAGMENT, CURLUPART_USER}) {
      if (ok && curl_url_get(u, p, &part, 0) == CURLUE_OK) ok = false;
      curl_free(part);
      part = nullptr;
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return ok;
}
}  // namespace

Json ToJson(const AccountServer& s) { return Json{{"url", s.url}, {"source", s.source}, {"caFile", s.caFile}}; }

// Returns a copy made under the lock, since SetAccountServer may replace the string while a
// request is being built.
std::string Client::apiURL() const {
  std::lock_guard lock(urlMu);
  return api_url_;
}

AccountServer Client::GetAccountServer() const {
  // One lock covers all three fields, so the address and its source belong together.
  std::lock_guard lock(urlMu);
  return AccountServer{api_url_, api_url_source_, ca_file_};
}

// Takes urlMu, which is not recursive: a caller already holding it would deadlock.
void Client::applyTrust(http::Request& r) const {
  std::lock_guard lock(urlMu);
  r.ca_file = ca_file_;
}

Result<AccountServer> Client::SetAccountServerCA(std::string_view raw) {
  std::string path = TrimAscii(raw);
  if (!path.empty()) {
    std::filesystem::path p(path);
    std::error_code ec;
    if (!p.is_absolute()) return Message(msg::kCaFileInvalid);
    // A folder is accepted without looking inside. A path that does not exist is no folder either,
    // and is then refused because file_size sets ec.
    if (!std::filesystem::is_directory(p, ec)) {
      // A certificate file is small; anything else is not one.
      auto size = std::filesystem::file_size(p, ec);
      // The size is tested before reading, so a file above 4 MiB (4194304 bytes) is not loaded
      // into memory.
      if (ec || size > 4 * 1024 * 1024) return Message(msg::kCaFileInvalid);
      auto text = fs::ReadFile(p);
      if (!text || text->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        return Message(msg::kCaFileInvalid);
      }
    }
  }
  // The setting is written first: if that fails, requests go on with the previous authority. An
  // empty path is stored too, which removes the earlier choice.
  if (auto st = store_.SetSetting(kSettingAuthCa, path); !st) return Fail(st.error());
  std::lock_guard lock(urlMu);
  ca_file_ = path;
  return AccountServer{api_url_, api_url_source_, ca_file_};
}

Result<AccountServer> Client::SetAccountServer(const Context::Ptr& ctx, std::string_view raw) {
  if (GetAccountServer().source == "environment") return Message(msg::kServerFromEnvironment);
  std::string url = cleanBaseURL(raw);
  if (!url.empty()) {
    if (!wellFormedServerURL(url)) return Message(msg::kServerAddressInvalid);
    if (!allowedServiceURL(url)) return Message(msg::kInsecureService);
    // The probe is built by hand because baseRequest would use the address now in force, not the
    // candidate. It carries no session token.
    http::Request r;
    r.method = "GET";
    r.url = url + "/healthz";
    r.follow_redirects = false;
    // The shorter of the two limits: the default 20000 ms becomes 10000, while a configured 3000
    // stays 3000.
    r.timeout = std::min<std::chrono::milliseconds>(options_.request_timeout, std::chrono::milliseconds(10000));
    r.connect_timeout = r.timeout;
    r.max_body_bytes = 64 * 1024;
    applyTrust(r);
    auto resp = http_.Do(ctx, r);
    if (!resp) {
      std::string_view why = TransportMessage(resp.error());
      return Message(why == msg::kTlsFailed ? why : msg::kServerUnreachable);
    }
    if (!Is2xx(resp->status)) return Message(msg::kServerNotAccountService);
  }
  // Taken before anything changes, to tell below whether the server really differs.
  const std::string before = apiURL();
  if (auto st = store_.SetSetting(library::kSettingAuthServer, url); !st) return Fail(st.error());
  std::string resolved = url;
  std::string source = "setting";
  if (resolved.empty()) {
    resolved = cleanBaseURL(options_.default_api_url.value_or(LUMAREAD_ACCOUNT_API_URL));
    source = resolved.empty() ? "none" : "default";
  }
  // The addresses are compared after the default is filled in. Clearing a setting that equals the
  // default therefore keeps the user signed in.
  if (resolved != before) {
    // The session belongs to the previous server: its token must not go to this one.
    if (auto st = clearStoredSession(); !st) return Fail(st.error());
  }
  // The lock is taken only now because apiURL and applyTrust above lock urlMu themselves. Until
  // this point other requests still use the old address.
  std::lock_guard lock(urlMu);
  api_url_ = resolved;
  api_url_source_ = source;
  return AccountServer{api_url_, api_url_source_, ca_file_};
}

Status Client::checkService() const {
  // One copy serves both tests, so a server change in between cannot split them.
  const std::string url = apiURL();
  if (url.empty()) return Message(msg::kNoService);
  if (allowedServiceURL(url)) return Ok();
  return Message(msg::kInsecureService);
}

// The path must start with "/", since the base address has had its trailing slashes removed. An
// empty token means no Authorization header, as in the e-mail sign-in calls.
http::Request Client::baseRequest(std::string_view method, std::string_view path, const std::string& token) const {
  http::Request r;
  r.method = std::string(method);
  r.url = apiURL() + std::string(path);
  if (!token.empty()) r.headers.emplace_back("Authorization", "Bearer " + token);
  r.follow_redirects = false;  // a token is never carried on to another address
  r.timeout = options_.request_timeout;
  r.connect_timeout = options_.request_timeout;
  r.max_body_bytes = kMaxAnswerBytes;
  applyTrust(r);
  return r;
}

Result<Client::PostResult> Client::postJSON(const Context::Ptr& ctx, std::string_view path, const std::string& token,
                                            const Json& body, Json* result) {
  return postBody(ctx, path, token, DumpJson(body), result);
}

// Fails when no answer arrives or when a 2xx body is not JSON. Other answers come back as a
// PostResult, so callers must test the status themselves.
Result<Client::PostResult> Client::postBody(const Context::Ptr& ctx, std::string_view path, const std::string& token,
                                            std::string body, Json* result) {
  LR_TRY(checkService());
  http::Request r = baseRequest("POST", path, token);
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  auto resp = http_.Do(ctx, r);
  if (!resp) return Message(TransportMessage(resp.error()));
  PostResult out;
  out.status = resp->status;
  if (Is2xx(resp->status)) {
    // The caller's Json is written only for a 2xx answer with a body; otherwise it keeps what it
    // held.
    if (result != nullptr && !resp->body.empty()) {
      auto parsed = ParseJson(resp->body);
      if (!parsed) return Message(msg::kBadAnswer);
      *result = std::move(*parsed);
    }
    return out;
  }
  // An error body that is not a JSON object leaves the code empty, and formatAuthError then words
  // the message from the status.
  auto parsed = ParseJson(resp->body);
  if (parsed && parsed->is_object()) {
    out.code = json::GetString(*parsed, "error");
    out.retryAfter = json::GetInt(*parsed, "retryAfter");
  }
  // The body takes precedence: retryAfter 30 with a header of 60 stays 30. The header is used only
  // when the body gives no positive number.
  if (out.retryAfter <= 0) {
    if (auto header = ParseInt64(TrimAscii(resp->Header("Retry-After")))) out.retryAfter = *header;
  }
  return out;
}

Client::MeResult Client::fetchMe(const Context::Ptr& ctx, const std::string& token) {
  // The placeholder error is replaced on every path. A status of 0 means no answer arrived, which
  // callers can tell apart from a 401.
  MeResult out{0, Fail("not fetched")};
  if (auto ok = checkService(); !ok) {
    out.user = Fail(ok.error());
    return out;
  }
  auto resp = http_.Do(ctx, baseRequest("GET", "/me", token));
  if (!resp) {
    out.user = Fail(resp.error());
    return out;
  }
  out.status = resp->status;
  if (!Is2xx(resp->status)) {
    out.user = Failf("HTTP {}", resp->status);
    return out;
  }
  auto parsed = ParseJson(resp->body);
  User u;
  if (parsed && parsed->is_object()) {
    if (auto it = parsed->find("user"); it != parsed->end()) u = UserFromJson(*it);
  }
  // A 2xx answer without a user id is a failure that keeps its 2xx status, so GetSession does not
  // take it for a rejected token.
  if (u.id.empty()) {
    out.user = Fail("invalid /me response");
    return out;
  }
  out.user = std::move(u);
  return out;
}

// An error means the store could not be read; nullopt means it was read but holds no usable
// session.
Result<std::optional<Session>> Client::readStoredSession() {
  auto text = store_.GetSetting(library::kSettingAuthSession);
  if (!text) return Fail(text.error());
  return parseStoredSession(*text);
}

Status Client::writeStoredSession(const Session& s) {
  return store_.SetSetting(library::kSettingAuthSession, DumpJson(ToJson(s)));
}

Status Client::clearStoredSession() { return store_.SetSetting(library::kSettingAuthSession, ""); }

Status Client::switchVocabularyOwner(const std::string& userId) { return store_.SwitchVocabularyOwner(userId); }

Result<std::optional<Session>> Client::GetSession(const Context::Ptr& ctx) {
  auto stored = readStoredSession();
  if (!stored) return stored;
  if (!*stored) return std::optional<Session>();
  // Works on a copy, so that stored can be returned unchanged at the end when the service gives no
  // usable answer.
  Session session = **stored;
  auto me = fetchMe(ctx, session.sessionToken);
  if (me.user) {
    session.user = std::move(*me.user);
    (void)writeStoredSession(session);
    return std::optional<Session>(std::move(session));
  }
  // Only a 401 ends the session. A 500, or a status of 0 when offline, leaves it in place.
  if (me.status == 401) {
    (void)clearStoredSession();
    return std::optional<Session>();
  }
  // Offline or a failing service: the device stays signed in.
  return stored;
}

Result<EmailChallenge> Client::RequestEmailCode(const Context::Ptr& ctx, const std::string& email) {
  std::string address = TrimAscii(email);
  // Only a rough check, to spare a pointless request; the service judges the address itself and
  // may answer "invalid_email".
  if (address.empty() || address.find('@') == std::string::npos) return Message(msg::kInvalidEmail);
  Json body = Json::object();
  body["email"] = address;
  body["language"] = resolveLanguage();
  Json answer;
  auto res = postJSON(ctx, "/auth/email/request", "", body, &answer);
  if (!res) return Fail(res.error());
  if (!Is2xx(res->status)) return Fail(formatAuthError(res->code, res->status, res->retryAfter));
  EmailChallenge c;
  c.challengeId = json::GetString(answer, "challengeId");
  c.expiresIn = json::GetInt(answer, "expiresIn");
  c.resendAfter = json::GetInt(answer, "resendAfter");
  if (c.challengeId.empty()) return Message(msg::kBadChallengeAnswer);
  // A missing or non-positive wait becomes 60 seconds; expiresIn is passed on as it came.
  if (c.resendAfter <= 0) c.resendAfter = 60;
  return c;
}

Result<Session> Client::VerifyEmailCode(const Context::Ptr& ctx, const std::string& email,
                                        const std::string& challengeId, const std::string& code) {
  std::string address = TrimAscii(email);
  std::string challenge = TrimAscii(challengeId);
  std::string digits = TrimAscii(code);
  // The length is counted after trimming, so " 123456 " passes and "12345" is refused without a
  // request. Only the length is checked here.
  if (address.empty() || challenge.empty() || digits.size() != 6) return Message(msg::kIncompleteCode);
  Json body = Json::object();
  body["email"] = address;
  body["challengeId"] = challenge;
  body["code"] = digits;
  Json answer;
  auto res = postJSON(ctx, "/auth/email/verify", "", body, &answer);
  if (!res) return Fail(res.error());
  if (!Is2xx(res->status)) return Fail(formatAuthError(res->code, res->status, res->retryAfter));
  Session session = SessionFromJson(answer);
  if (session.sessionToken.empty() || session.user.id.empty()) return Message(msg::kBadSignInAnswer);
  return finishSignIn(ctx, std::move(session));
}

Result<Session> Client::finishSignIn(const Context::Ptr& ctx, Session session) {
  // Asked before syncMu is taken, so a slow network does not hold up other work on the vocabulary.
  // On a failure other than 401 the user from the sign-in answer is kept.
  auto me = fetchMe(ctx, session.sessionToken);
  if (me.user) {
    session.user = std::move(*me.user);
  } else if (me.status == 401) {
    return Message(msg::kSessionNotVerified);
  }
  std::lock_guard lock(syncMu);
  // The vocabulary is switched before the session is written. If the switch fails, the new session
  // is not stored and the account is never paired with another owner's list.
  if (auto s = switchVocabularyOwner(session.user.id); !s) {
    return Fail(std::string(msg::kSwitchOwnerFailed) + s.error().message());
  }
  LR_TRY(writeStoredSession(session));
  return session;
}

Result<std::optional<Session>> Client::UpdateProfile(const Context::Ptr& ctx, const std::string& nativeLanguage,
                                                     const std::string& learningLanguage) {
  auto stored = readStoredSession();
  // Passes on either the read error or the nullopt of a signed-out device.
  if (!stored || !*stored) return stored;
  Session session = **stored;
  std::string native = TrimAscii(nativeLanguage);
  std::string learning = TrimAscii(learningLanguage);
  Json body = Json::object();
  // The new language also applies to this client at once, whatever the service answers. A blank
  // value is left out of the body, so it is not sent as a change.
  if (!native.empty()) {
    body["nativeLanguage"] = native;
    SetLanguage(native);
  }
  if (!learning.empty()) body["learningLanguage"] = learning;
  if (body.empty()) return stored;
  Json answer;
  auto res = postJSON(ctx, "/me/profile", session.sessionToken, body, &answer);
  if (!res) return Fail(res.error());
  if (res->status == 401) {
    (void)clearStoredSession();
    return Message(msg::kSignedOut);
  }
  if (!Is2xx(res->status)) return Fail(formatAuthError(res->code, res->status, res->retryAfter));
  // An answer without a usable user still counts as success: the session is returned with the user
  // it had, and nothing is written.
  if (answer.is_object()) {
    if (auto it = answer.find("user"); it != answer.end()) {
      User u = UserFromJson(*it);
      if (!u.id.empty()) {
        session.user = std::move(u);
        (void)writeStoredSession(session);
      }
    }
  }
  return std::optional<Session>(std::move(session));
}

Status Client::SignOut(const Context::Ptr& ctx) {
  auto stored = readStoredSession();
  if (stored && *stored && !(*stored)->sessionToken.empty()) {
    // The service forgets the session if it can; the device signs out regardless.
    (void)postJSON(ctx, "/auth/logout", (*stored)->sessionToken, Json::object(), nullptr);
  }
  // Only this local step decides the result. It also runs when the stored session could not be
  // read.
  return clearStoredSession();
}

}  // namespace lumaread::account
