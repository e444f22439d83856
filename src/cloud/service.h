#pragma once

// The account service's API, independent of the HTTP server that carries it:
// e-mail codes, Google sign-in, sessions and the profile.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "cloud/config.h"
#include "cloud/google.h"
#include "cloud/mailer.h"
#include "cloud/push_group.h"
#include "cloud/store.h"
#include "core/http_client.h"
#include "core/json.h"

namespace lumaread::cloud {

class DictionaryShelf;

struct ApiRequest {
  std::string method;
  std::string path;
  std::string body;
  std::string authorization;  // the Authorization header
  std::string client_ip;
  std::map<std::string, std::string> query;  // URL query parameters
  std::string content_type;  // the Content-Type header
};

struct ApiReply {
  int status = 200;
  Json body = Json::object();
  int64_t retry_after = 0;  // seconds; also sent as Retry-After when > 0
  // Sent unchanged instead of body (package documents, whose digest is known).
  std::optional<std::string> raw;
};

class Service {
 public:
  // Opens (and migrates) the store, loads or creates the code-hash key and
  // picks the mailer the configuration names.
  static Result<std::unique_ptr<Service>> Create(const Config& config);
  Service(Config config, std::unique_ptr<Store> store, std::unique_ptr<Mailer> mailer, std::string secret);
  ~Service();

  ApiReply Handle(const ApiRequest& req);

  Limits limits() const;
  void SetLimits(const Limits& limits);
  GoogleSettings google() const;
  void SetGoogle(const GoogleSettings& google);
  Store& store() { return *store_; }

 private:
  ApiReply EmailRequest(const ApiRequest& req);
  ApiReply EmailVerify(const ApiRequest& req);
  ApiReply DesktopConfig();
  ApiReply GoogleSignIn(const ApiRequest& req);
  ApiReply Me(const ApiRequest& req);
  ApiReply Profile(const ApiRequest& req);
  ApiReply Logout(const ApiRequest& req);
  // Vocabulary sync (sync.cpp).
  ApiReply SyncPull(const ApiRequest& req);
  ApiReply SyncPush(const ApiRequest& req);
  // Dictionary packages and lookup (dictionary.cpp).
  ApiReply DictionaryRoute(const ApiRequest& req);

  std::string CodeHash(const std::string& challenge_id, const std::string& code) const;
  // A new session token and the hash that is stored for it.
  Result<std::pair<std::string, std::string>> NewSessionToken() const;
  Result<std::optional<UserRecord>> BearerUser(const ApiRequest& req, std::string* token_hash = nullptr);

  Config config_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Mailer> mailer_;
  std::string secret_;
  http::Client http_;
  std::unique_ptr<DictionaryShelf> dictionaries_;
  std::string service_id_;  // the data's identity (Store::ServiceId), read once

  mutable std::mutex mu_;  // guards the three below
  Limits limits_;
  GoogleSettings google_;
  // Unknown bearer tokens by client address: window start (ms) and count.
  std::map<std::string, std::pair<int64_t, int>> bad_tokens_;
  // Whether the address is past its unknown-token limit; counts one more
  // when counting.
  bool BadTokenLimited(const std::string& ip, bool count);

  PushGroup push_group_;

  std::jthread sweeper_;
};

// The 32-byte key for code hashes: read from path, or created there (0600)
// when missing. Two instances starting at once end up with the same key.
Result<std::string> LoadOrCreateSecret(const std::filesystem::path& path);

// Trimmed, lower-cased address, or "" when it is not a plain address.
std::string NormalizeEmail(std::string_view email);

}  // namespace lumaread::cloud
