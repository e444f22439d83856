#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "core/http_client.h"
#include "core/json.h"

namespace lumaread::library {
class Store;
}

namespace lumaread::account {

struct User {
  std::string id;
  std::string email;
  std::string displayName;
  std::string avatarUrl;         // omitted when empty
  std::string nativeLanguage;    // omitted when empty
  std::string learningLanguage;  // omitted when empty
  int64_t profileUpdatedAt = 0;  // Unix seconds, the service's clock; omitted when 0
  bool operator==(const User&) const = default;
};

struct Session {
  std::string sessionToken;
  int64_t expiresAt = 0;  // as the service sent it; never looked at
  User user;
  bool operator==(const Session&) const = default;
};

struct EmailChallenge {
  std::string challengeId;
  int64_t expiresIn = 0;    // seconds
  int64_t resendAfter = 0;  // seconds
};

// The outcome of a vocabulary sync (sync.cpp).
struct SyncResult {
  int64_t pulled = 0;  // changes taken from the service, conflicts included
  int64_t pushed = 0;  // mutations the service applied
  int64_t total = 0;   // entries in the local list afterwards
};

Json ToJson(const SyncResult& r);
Json ToJson(const User& u);
Json ToJson(const Session& s);
Json ToJson(const EmailChallenge& c);
// Tolerant readers: missing keys and values of another type read as empty.
User UserFromJson(const Json& j);
Session SessionFromJson(const Json& j);

// The stored form of auth.session.v1: a session counts only when it parses
// and both the token and the user id are non-empty.
std::optional<Session> parseStoredSession(std::string_view text);

// "zh-Hant", "zh", "en", "ja", "ko", "es", "pt", "fr" or "vi"; "zh" for
// anything else, the empty text included.
std::string normalizeAuthLanguage(std::string_view s);

// The user-facing text for an error answer of the service.
std::string formatAuthError(std::string_view code, int status, int64_t retryAfter);

// Where the account client's base URL comes from: LUMAREAD_API_URL (an override the page
// cannot change), the user's setting, the build's default, or nowhere.
struct AccountServer {
  std::string url;
  std::string source;  // "environment", "setting", "default" or "none"
  // A private certificate authority trusted for the account service and the
  // dictionaries (a PEM file or a folder of hashed certificates); empty: the
  // system's authorities only.
  std::string caFile;
};
// The setting that holds AccountServer::caFile.
inline constexpr std::string_view kSettingAuthCa = "auth.ca.v1";
Json ToJson(const AccountServer& s);

// LUMAREAD_API_URL's value trimmed and without trailing slashes.
std::string cleanBaseURL(std::string_view raw);
// True for http URLs whose host is a loopback address (127.0.0.0/8, ::1,
// localhost); such a service may be reached without TLS.
bool isLoopbackHTTP(std::string_view url);

// Where the Google authorization page lives, unless the client is told otherwise.
inline constexpr std::string_view kGoogleAuthEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";

// The account client: sessions, e-mail and Google sign-in, the profile, and
// the request helpers that the vocabulary sync and the dictionary functions
// share. Every call returns a user-facing message on failure; the session
// token never reaches a log line.
class Client {
 public:
  struct Options {
    // Environment lookup for LUMAREAD_API_URL and GOOGLE_DESKTOP_CLIENT_ID;
    // the process environment when empty.
    std::function<std::optional<std::string>(const char* name)> getenv;
    // Built-in defaults, used when the environment sets nothing; the build's
    // configured values when nullopt.
    std::optional<std::string> default_api_url;
    std::optional<std::string> default_google_client_id;
    std::string google_auth_endpoint = std::string(kGoogleAuthEndpoint);
    std::chrono::milliseconds request_timeout{20000};
    // How long a Google sign-in waits for the browser round trip.
    std::chrono::milliseconds google_limit{180000};
    // Tests: called by the vocabulary sync at "pulled" (a page is merged, not
    // yet written back) and "pushed" (a batch's answers are merged).
    std::function<void(std::string_view stage)> sync_hook;
  };

  // NewClient: reads the base URL and the Google client id; the language
  // starts empty.
  Client(library::Store& store, Options options);
  explicit Client(library::Store& store) : Client(store, Options{}) {}
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void SetLanguage(std::string_view language);
  void SetOnFocusDesktop(std::function<void()> callback);
  // Opens a URL in the user's browser without waiting for it.
  void SetOpenBrowser(std::function<Status(const std::string& url)> opener);

  std::string apiURL() const;

  AccountServer GetAccountServer() const;
  // Checks an address (HTTPS, or HTTP on this machine) with GET /healthz, then stores it and
  // uses it from the next request on. Empty: back to the build's default. A different server
  // ends the stored session locally, so its token never reaches the new one. Refused while
  // LUMAREAD_API_URL is set.
  Result<AccountServer> SetAccountServer(const Context::Ptr& ctx, std::string_view url);
  // Trusts a private certificate authority from the next request on: the
  // absolute path of a PEM file holding at least one certificate, or of a
  // folder of hashed certificates; empty: the system's authorities only.
  Result<AccountServer> SetAccountServerCA(std::string_view path);
  // Puts the trusted authority on a request to the account service or the
  // dictionaries.
  void applyTrust(http::Request& r) const;

  Result<std::optional<Session>> GetSession(const Context::Ptr& ctx);
  Result<EmailChallenge> RequestEmailCode(const Context::Ptr& ctx, const std::string& email);
  Result<Session> VerifyEmailCode(const Context::Ptr& ctx, const std::string& email, const std::string& challengeId,
                                  const std::string& code);
  // nullopt without a stored session (and no error unless reading failed).
  Result<std::optional<Session>> UpdateProfile(const Context::Ptr& ctx, const std::string& nativeLanguage,
                                               const std::string& learningLanguage);
  Status SignOut(const Context::Ptr& ctx);

  // Google sign-in through the browser and a loopback callback (google.cpp).
  Result<Session> SignInWithGoogle(const Context::Ptr& ctx);
  void CancelGoogleSignIn();

  // Two-phase exchange of the local vocabulary with the account (sync.cpp).
  Result<SyncResult> SyncVocabulary(const Context::Ptr& ctx);

  // --- shared with the sync and dictionary functions ---
  struct PostResult {
    int status = 0;
    std::string code;  // the service's error code for a non-2xx answer
    int64_t retryAfter = 0;
  };
  // POSTs body as JSON; a non-2xx answer is not an error (the caller words it).
  Result<PostResult> postJSON(const Context::Ptr& ctx, std::string_view path, const std::string& token,
                              const Json& body, Json* result);
  // The same with a body already written as JSON text.
  Result<PostResult> postBody(const Context::Ptr& ctx, std::string_view path, const std::string& token,
                              std::string body, Json* result);
  struct MeResult {
    int status = 0;
    Result<User> user;
  };
  MeResult fetchMe(const Context::Ptr& ctx, const std::string& token);

  // The stored session; nullopt when signed out.
  Result<std::optional<Session>> readStoredSession();
  Status writeStoredSession(const Session& s);
  Status clearStoredSession();

  std::string resolveLanguage();
  // Puts the given account's vocabulary in place (the caller holds syncMu).
  Status switchVocabularyOwner(const std::string& userId);

  // Serialises everything that rewrites the local vocabulary.
  std::mutex syncMu;

 private:
  struct Exchange {
    int status = 0;
    http::Response response;
  };
  // Checks that a request may go to the configured service at all.
  Status checkService() const;
  http::Request baseRequest(std::string_view method, std::string_view path, const std::string& token) const;
  // The session a sign-in answer gives, completed with /me and put in place.
  Result<Session> finishSignIn(const Context::Ptr& ctx, Session session);
  Result<std::string> resolveGoogleClientID(const Context::Ptr& ctx);

  library::Store& store_;
  Options options_;
  // urlMu: the base URL and where it came from; the server can change while requests run.
  mutable std::mutex urlMu;
  std::string api_url_;
  std::string api_url_source_;
  std::string ca_file_;
  std::string google_client_id_;
  http::Client http_;

  // googleMu: the language, the focus callback, the browser opener and the
  // cancel function of the Google sign-in in progress.
  std::mutex googleMu;
  std::string language_;
  std::function<void()> on_focus_desktop_;
  std::function<Status(const std::string&)> open_browser_;
  std::function<void()> google_cancel_;
  uint64_t google_run_ = 0;
};

// --- Google sign-in pieces, exposed for tests ---

struct OAuthPageCopy {
  std::string htmlLang;
  std::string stateFailTitle;
  std::string stateFailMsg;
  std::string incompleteTitle;
  std::string deniedFallbackMsg;
  std::string canceledMsg;
  std::string missingCodeTitle;
  std::string missingCodeMsg;
  std::string successTitle;
  std::string successMsg;
};
const OAuthPageCopy& oauthPageCopyFor(std::string_view language);
std::string buildGoogleAuthURL(std::string_view endpoint, std::string_view clientId, std::string_view redirectUri,
                               std::string_view challenge, std::string_view state);
Result<std::string> randomBase64URL(size_t n);
// The S256 code challenge of a PKCE verifier.
std::string pkceChallenge(std::string_view verifier);
std::string renderOAuthResultPage(bool success, std::string_view lang, std::string_view title,
                                  std::string_view message);

}  // namespace lumaread::account
