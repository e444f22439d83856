#pragma once

// Everything the account service keeps, on either database engine: users,
// sessions, e-mail challenges and rate-limit counters (so several instances
// can share one database), plus the tables the vocabulary sync writes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/db.h"
#include "core/error.h"

namespace lumaread::cloud {

struct UserRecord {
  std::string id;
  std::string email;
  std::string display_name;
  std::string avatar_url;
  std::string native_language;
  std::string learning_language;
  int64_t profile_updated_at = 0;  // Unix seconds
  bool disabled = false;
};

// One fixed-window counter: at most max hits per window for key.
struct RateRule {
  std::string key;
  int64_t window_ms = 0;
  int64_t max = 0;
  std::string error;  // the code answered when the rule refuses
};

struct RateRefusal {
  std::string error;
  int64_t retry_after_s = 0;
};

enum class VerifyOutcome { kOk, kUnknown, kExpired, kTooManyAttempts, kWrongCode };

struct VerifyResult {
  VerifyOutcome outcome = VerifyOutcome::kUnknown;
  UserRecord user;  // kOk only
};

class Store {
 public:
  // The schema version this build writes; older databases are migrated.
  static constexpr int kSchemaVersion = 3;

  explicit Store(std::unique_ptr<Database> db) : db_(std::move(db)) {}
  Database& db() { return *db_; }

  Status Migrate();
  Result<int> SchemaVersion();
  // The identity of this data, made once by Migrate; a restored backup or a
  // replaced database gets a new one, which tells devices to reconcile.
  Result<std::string> ServiceId();
  Status RenewServiceId();

  // Counts one hit on every rule, or none when any rule refuses (the first
  // refusing rule is returned). Atomic across instances.
  Result<std::optional<RateRefusal>> Hit(const std::vector<RateRule>& rules, int64_t now_ms);
  Status ForgetRate(const std::string& key);

  Status CreateChallenge(const std::string& id, const std::string& email, const std::string& code_hash,
                         int64_t now_ms, int64_t expires_ms);
  Status DeleteChallenge(const std::string& id);
  // Uses one attempt of the challenge and, when matches(stored hash) holds,
  // consumes it, finds or creates the user and stores the session, all in one
  // transaction.
  Result<VerifyResult> VerifyChallenge(const std::string& id, const std::string& email, int max_attempts,
                                       const std::function<bool(const std::string&)>& matches,
                                       const std::string& session_hash, int64_t now_ms,
                                       int64_t session_expires_ms);

  // The user for a verified Google account (by subject, else by address),
  // created when new, with a fresh session.
  Result<UserRecord> SignInGoogle(const std::string& sub, const std::string& email, const std::string& name,
                                  const std::string& picture, const std::string& session_hash, int64_t now_ms,
                                  int64_t session_expires_ms);
  Result<std::optional<UserRecord>> FindUserByEmail(const std::string& email);

  // The user of a live session, or none.
  Result<std::optional<UserRecord>> SessionUser(const std::string& session_hash, int64_t now_ms);
  Status DeleteSession(const std::string& session_hash);
  // Empty values leave a language as it is.
  Result<UserRecord> UpdateProfile(const std::string& user_id, const std::string& native_language,
                                   const std::string& learning_language, int64_t now_s);
  Status SetDisabled(const std::string& user_id, bool disabled);
  // The account with its sessions, words and kept answers.
  Status DeleteUser(const std::string& user_id);

  // Drops expired sessions, challenges and counters.
  Status Sweep(int64_t now_ms);

 private:
  std::unique_ptr<Database> db_;
};

}  // namespace lumaread::cloud
