/*
 * Keeps accounts, sessions, e-mail codes, rate limits and the schema of the sync tables in one SQL
 * database, with the same statements for both engines. Migrate has to run first, since the other
 * methods expect its tables. Work that must read and write as one step runs inside
 * db_->Transaction, and the helpers at the top take that transaction's Conn so their rows commit
 * together with the caller's. Callers pass the current time in, so expiry is judged against their
 * clock; reads treat expired rows as gone, and Sweep later deletes them.
 */
#include "cloud/store.h"

#include <algorithm>

#include <fmt/format.h>

#include "cloud/sync_limits.h"
#include "core/crypto.h"

namespace lumaread::cloud {
namespace {

// Migration steps by target version; each runs once, in order, in the
// migration transaction. BIGINT and TEXT mean the same in both engines.
const std::vector<std::vector<const char*>>& Migrations() {
  // Index i holds the step that leads to version i + 1, so new steps go at the end. A database
  // that has passed a step does not run it again: editing an old entry would change new databases
  // only and leave existing ones with a different schema.
  static const std::vector<std::vector<const char*>> steps = {
      // 1: accounts, sign-in, rate limits; the vocabulary sync's word
      // revisions, per-account change log (users.sync_seq hands out the
      // growing cursor) and idempotent push results.
      {
          R"(CREATE TABLE users (
               id TEXT PRIMARY KEY,
               email TEXT NOT NULL UNIQUE,
               display_name TEXT NOT NULL DEFAULT '',
               avatar_url TEXT NOT NULL DEFAULT '',
               native_language TEXT NOT NULL DEFAULT '',
               learning_language TEXT NOT NULL DEFAULT '',
               profile_updated_at BIGINT NOT NULL DEFAULT 0,
               google_sub TEXT UNIQUE,
               disabled INTEGER NOT NULL DEFAULT 0,
               created_at BIGINT NOT NULL,
               sync_seq BIGINT NOT NULL DEFAULT 0))",
          R"(CREATE TABLE sessions (
               token_hash TEXT PRIMARY KEY,
               user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
               created_at BIGINT NOT NULL,
               expires_at BIGINT NOT NULL))",
          "CREATE INDEX sessions_user ON sessions(user_id)",
          "CREATE INDEX sessions_expiry ON sessions(expires_at)",
          R"(CREATE TABLE email_challenges (
               id TEXT PRIMARY KEY,
               email TEXT NOT NULL,
               code_hash TEXT NOT NULL,
               created_at BIGINT NOT NULL,
               expires_at BIGINT NOT NULL,
               attempts INTEGER NOT NULL DEFAULT 0,
               consumed INTEGER NOT NULL DEFAULT 0))",
          "CREATE INDEX email_challenges_expiry ON email_challenges(expires_at)",
          R"(CREATE TABLE rate_limits (
               rule_key TEXT PRIMARY KEY,
               window_start BIGINT NOT NULL,
               hits BIGINT NOT NULL,
               expires_at BIGINT NOT NULL))",
          "CREATE INDEX rate_limits_expiry ON rate_limits(expires_at)",
          R"(CREATE TABLE sync_words (
               user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
               normalized_word TEXT NOT NULL,
               revision BIGINT NOT NULL,
               deleted INTEGER NOT NULL DEFAULT 0,
               entry TEXT,
               updated_at BIGINT NOT NULL,
               PRIMARY KEY (user_id, normalized_word)))",
          R"(CREATE TABLE sync_changes (
               user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
               seq BIGINT NOT NULL,
               normalized_word TEXT NOT NULL,
               revision BIGINT NOT NULL,
               deleted INTEGER NOT NULL DEFAULT 0,
               entry TEXT,
               device_id TEXT NOT NULL DEFAULT '',
               created_at BIGINT NOT NULL,
               PRIMARY KEY (user_id, seq)))",
          R"(CREATE TABLE sync_mutations (
               user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
               mutation_id TEXT NOT NULL,
               result TEXT NOT NULL,
               created_at BIGINT NOT NULL,
               PRIMARY KEY (user_id, mutation_id)))",
      },
      // 2: sync_words ordered by revision is the change log (compacted to
      // one row per word, deletions as tombstones), so the separate log goes;
      // the last writer's device lets a pull skip a device's own changes.
      {
          "ALTER TABLE sync_words ADD COLUMN device_id TEXT NOT NULL DEFAULT ''",
          "CREATE INDEX sync_words_revision ON sync_words(user_id, revision)",
          "DROP TABLE sync_changes",
          "CREATE INDEX sync_mutations_created ON sync_mutations(created_at)",
      },
      // 3: when a tombstone's deletion was made on its device, so a review
      // made later on another device can keep the word.
      {
          "ALTER TABLE sync_words ADD COLUMN deleted_at BIGINT NOT NULL DEFAULT 0",
      },
      // 4: push answers by account, word and mutation id. Devices push in
      // word order, so one push's answers share a few index pages; keyed by
      // the random mutation id alone, each answer wrote a page of its own.
      // Answers kept in sync_mutations are still read until they expire.
      // No foreign key: on PostgreSQL each answer's check was a query of its
      // own; answers expire in a week and an account's deletion removes them.
      {
          R"(CREATE TABLE sync_answers (
               user_id TEXT NOT NULL,
               normalized_word TEXT NOT NULL,
               mutation_id TEXT NOT NULL,
               result TEXT NOT NULL,
               created_at BIGINT NOT NULL,
               PRIMARY KEY (user_id, normalized_word, mutation_id)))",
          "CREATE INDEX sync_answers_created ON sync_answers(created_at)",
      },
      // 5: on PostgreSQL the words' foreign key goes: its check was a query
      // per written word, a fifth of a push's time there. An account's
      // deletion takes the account row first and then its words, so no push
      // can leave words behind it.
      {
          "postgres:ALTER TABLE sync_words DROP CONSTRAINT IF EXISTS sync_words_user_id_fkey",
      },
  };
  return steps;
}

// The order is a contract with ReadUser, which reads by position. SessionUser spells out the same
// eight columns with a table prefix, so a change here has to be made in all three places.
constexpr const char* kUserCols =
    "id, email, display_name, avatar_url, native_language, learning_language, profile_updated_at, disabled";

// Expects a row selected in the order of kUserCols; a column put in the middle would shift the
// later ones into the wrong fields.
UserRecord ReadUser(const Row& r) {
  UserRecord u;
  u.id = r.Text(0);
  u.email = r.Text(1);
  u.display_name = r.Text(2);
  u.avatar_url = r.Text(3);
  u.native_language = r.Text(4);
  u.learning_language = r.Text(5);
  u.profile_updated_at = r.Int(6);
  u.disabled = r.Int(7) != 0;
  return u;
}

// Looks up one user by a unique column. The column name is pasted into the SQL text, so it must be
// a fixed name from the code, while the value is bound as a parameter. No match is an empty
// optional, not an error, which lets callers tell an unknown user from a failed query.
Result<std::optional<UserRecord>> SelectUser(Conn& c, const std::string& where, const std::string& value) {
  auto r = c.Exec(fmt::format("SELECT {} FROM users WHERE {} = $1", kUserCols, where), {value});
  if (!r) return Fail(r.error());
  if (r->rows.empty()) return std::optional<UserRecord>();
  return std::optional<UserRecord>(ReadUser(r->rows[0]));
}

// Finds the user with this address or creates one; safe against another
// instance creating the same address at the same moment.
Result<UserRecord> EnsureUser(Conn& c, const std::string& email, const std::string& name,
                              const std::string& picture, int64_t now_ms) {
  auto found = SelectUser(c, "email", email);
  if (!found) return Fail(found.error());
  // An existing account is returned as it stands; name and picture are used only for a new row.
  if (*found) return **found;
  auto id = crypto::NewUuidV4();
  if (!id) return Fail(id.error());
  // When another instance has inserted the address since the lookup, this insert does nothing and
  // the new id is simply dropped. The affected count is therefore not checked.
  auto ins = c.Exec(
      "INSERT INTO users (id, email, display_name, avatar_url, created_at) VALUES ($1, $2, $3, $4, $5) "
      "ON CONFLICT (email) DO NOTHING",
      {crypto::FormatUuid(*id), email, name, picture, now_ms});
  if (!ins) return Fail(ins.error());
  // Reading back by address returns whichever row won, with its real id, and also picks up the
  // columns that the insert left to their defaults.
  found = SelectUser(c, "email", email);
  if (!found) return Fail(found.error());
  if (!*found) return Fail("create user: not found after insert");
  return **found;
}

// Runs on the caller's connection, so a session is committed together with the account and the
// used code it results from. Only the token's hash is stored; a hash that already exists breaks
// the primary key and fails the sign-in.
Status InsertSession(Conn& c, const std::string& hash, const std::string& user_id, int64_t now_ms,
                     int64_t expires_ms) {
  auto r = c.Exec("INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES ($1, $2, $3, $4)",
                  {hash, user_id, now_ms, expires_ms});
  if (!r) return Fail(r.error());
  return Ok();
}

}  // namespace

// Brings the schema to this build's version in one transaction, with the version row written
// beside the steps it describes. On a current database no step runs, so it can be called at every
// start.
Status Store::Migrate() {
  auto st = db_->Transaction([&](Conn& c) -> Status {
    // The lock comes before the version is read. Otherwise two instances starting together could
    // both read the old version and run the same steps. An engine that needs no such statement
    // returns an empty string.
    if (!db_->MigrationLock().empty()) {
      auto lock = c.Exec(db_->MigrationLock());
      if (!lock) return Fail(lock.error());
    }
    auto meta = c.Exec("CREATE TABLE IF NOT EXISTS schema_meta (name TEXT PRIMARY KEY, value TEXT NOT NULL)");
    if (!meta) return Fail(meta.error());
    auto cur = c.Exec("SELECT value FROM schema_meta WHERE name = 'version'");
    if (!cur) return Fail(cur.error());
    // No version row means a new database, which starts at 0 and runs each step.
    int version = cur->rows.empty() ? 0 : static_cast<int>(cur->rows[0].Int(0));
    const auto& steps = Migrations();
    // Without this check an older build would skip the loop and then write its own lower number
    // below, so a newer build would later repeat steps already done.
    if (version > static_cast<int>(steps.size())) {
      return Failf("schema version {} is newer than this build ({})", version, steps.size());
    }
    // The stored version is also the index of the next step: with version 3 and five steps, v
    // takes 3 and 4, which are the steps to versions 4 and 5.
    for (int v = version; v < static_cast<int>(steps.size()); ++v) {
      for (std::string_view sql : steps[v]) {
        // A step for one engine only names it first.
        if (sql.starts_with("postgres:")) {
          // A skipped statement still counts towards the version, so both engines carry the same
          // number for the same step.
          if (db_->Engine() != "postgres") continue;
          sql.remove_prefix(std::string_view("postgres:").size());
        }
        auto r = c.Exec(sql, {});
        if (!r) return Wrap(fmt::format("schema step {}", v + 1), r.error());
      }
    }
    auto put = c.Exec(
        "INSERT INTO schema_meta (name, value) VALUES ('version', $1) "
        "ON CONFLICT (name) DO UPDATE SET value = excluded.value",
        {std::to_string(steps.size())});
    if (!put) return Fail(put.error());
    // The data's identity: devices compare it to notice a restored or
    // replaced database.
    auto id = crypto::NewUuidV4();
    // An id is made on each run, but the insert below gives way to an existing row, so the first
    // one stored stays until RenewServiceId replaces it.
    if (!id) return Fail(id.error());
    auto ident = c.Exec("INSERT INTO schema_meta (name, value) VALUES ('service_id', $1) ON CONFLICT (name) DO NOTHING",
                        {crypto::FormatUuid(*id)});
    if (!ident) return Fail(ident.error());
    return Ok();
  });
  if (!st) return Wrap("migrate", st.error());
  return Ok();
}

// Gives an empty string when no identity row exists; Migrate writes one.
Result<std::string> Store::ServiceId() {
  auto r = db_->Exec("SELECT value FROM schema_meta WHERE name = 'service_id'");
  if (!r) return Fail(r.error());
  return r->rows.empty() ? std::string() : r->rows[0].Text(0);
}

// Overwrites the identity, where Migrate only fills it in when missing. Devices that compare it
// will then take the data for a restored or replaced database.
Status Store::RenewServiceId() {
  auto id = crypto::NewUuidV4();
  if (!id) return Fail(id.error());
  auto r = db_->Exec(
      "INSERT INTO schema_meta (name, value) VALUES ('service_id', $1) "
      "ON CONFLICT (name) DO UPDATE SET value = excluded.value",
      {crypto::FormatUuid(*id)});
  if (!r) return Fail(r.error());
  return Ok();
}

Result<int> Store::SchemaVersion() {
  auto r = db_->Exec("SELECT value FROM schema_meta WHERE name = 'version'");
  if (!r) return Fail(r.error());
  return r->rows.empty() ? 0 : static_cast<int>(r->rows[0].Int(0));
}

// Counts one hit against each rule, or against none. The first loop reads and checks all the
// rules, and only when each has room does the second loop write the new counts. A request refused
// by a later rule therefore uses up nothing of the earlier ones. Returns the first refusal in rule
// order, or an empty optional when the hit is allowed; a refusal is not an error.
Result<std::optional<RateRefusal>> Store::Hit(const std::vector<RateRule>& rules, int64_t now_ms) {
  std::optional<RateRefusal> refusal;
  auto st = db_->Transaction([&](Conn& c) -> Status {
    // Clears what an earlier run of this body may have left, should the transaction be run again.
    refusal.reset();
    struct State {
      int64_t start, hits;
    };
    std::vector<State> states;
    for (const auto& rule : rules) {
      // The row is created with zero hits before it is read, because a row lock needs a row to
      // hold. Without it, two first requests for a key could both see nothing and both count from
      // zero.
      auto ins = c.Exec(
          "INSERT INTO rate_limits (rule_key, window_start, hits, expires_at) VALUES ($1, $2, 0, $3) "
          "ON CONFLICT (rule_key) DO NOTHING",
          {rule.key, now_ms, now_ms + rule.window_ms});
      if (!ins) return Fail(ins.error());
      auto r = c.Exec(fmt::format("SELECT window_start, hits FROM rate_limits WHERE rule_key = $1{}",
                                  db_->ForUpdate()),
                      {rule.key});
      if (!r) return Fail(r.error());
      State s{now_ms, 0};
      if (!r->rows.empty()) s = {r->rows[0].Int(0), r->rows[0].Int(1)};
      // Starts a new window when the old one has run out, or when its start lies in the future
      // because the clock was set back. Without the second test such a window would last longer
      // than window_ms.
      if (now_ms - s.start >= rule.window_ms || s.start > now_ms) s = {now_ms, 0};
      // With max 3, hits of 0, 1 and 2 pass and the fourth request finds 3 and is refused. A max
      // of 0 refuses each request.
      if (s.hits >= rule.max) {
        // The wait is rounded up to whole seconds so that a client does not return too early: 1500
        // ms left gives (1500 + 999) / 1000 = 2.
        int64_t left_ms = s.start + rule.window_ms - now_ms;
        refusal = RateRefusal{rule.error, std::max<int64_t>(1, (left_ms + 999) / 1000)};
        return Ok();
      }
      states.push_back(s);
    }
    // states was filled in rule order, so the same index pairs a rule with its window. Writing the
    // start as well stores a window that was renewed above.
    for (size_t i = 0; i < rules.size(); ++i) {
      auto r = c.Exec("UPDATE rate_limits SET window_start = $2, hits = $3, expires_at = $4 WHERE rule_key = $1",
                      {rules[i].key, states[i].start, states[i].hits + 1, states[i].start + rules[i].window_ms});
      if (!r) return Fail(r.error());
    }
    return Ok();
  });
  if (!st) return Wrap("rate limit", st.error());
  return refusal;
}

// With the row gone, the next Hit for this key begins a new window at zero. A key that has no row
// is no error.
Status Store::ForgetRate(const std::string& key) {
  auto r = db_->Exec("DELETE FROM rate_limits WHERE rule_key = $1", {key});
  if (!r) return Wrap("rate limit", r.error());
  return Ok();
}

// Attempts and consumed take their defaults of 0, so a new challenge has all its tries. The code
// itself is not stored, only the hash the caller made of it.
Status Store::CreateChallenge(const std::string& id, const std::string& email, const std::string& code_hash,
                              int64_t now_ms, int64_t expires_ms) {
  auto r = db_->Exec(
      "INSERT INTO email_challenges (id, email, code_hash, created_at, expires_at) VALUES ($1, $2, $3, $4, $5)",
      {id, email, code_hash, now_ms, expires_ms});
  if (!r) return Wrap("store challenge", r.error());
  return Ok();
}

Status Store::DeleteChallenge(const std::string& id) {
  auto r = db_->Exec("DELETE FROM email_challenges WHERE id = $1", {id});
  if (!r) return Wrap("delete challenge", r.error());
  return Ok();
}

// Checks a code and, when it is right, spends the challenge, finds or creates the account and
// opens the session in one transaction. Rejections are reported in out.outcome with an Ok status;
// an error means the database work failed. An unknown id, another address and a spent challenge
// all leave the default outcome, so the caller cannot tell them apart.
Result<VerifyResult> Store::VerifyChallenge(const std::string& id, const std::string& email, int max_attempts,
                                            const std::function<bool(const std::string&)>& matches,
                                            const std::string& session_hash, int64_t now_ms,
                                            int64_t session_expires_ms) {
  VerifyResult out;
  auto st = db_->Transaction([&](Conn& c) -> Status {
    out = {};
    // Where the engine has row locks, this one makes concurrent tries on a challenge take turns,
    // so each sees the attempts counted before it.
    auto r = c.Exec(fmt::format("SELECT email, code_hash, expires_at, attempts, consumed FROM email_challenges "
                                "WHERE id = $1{}",
                                db_->ForUpdate()),
                    {id});
    if (!r) return Fail(r.error());
    if (r->rows.empty()) return Ok();
    const Row& row = r->rows[0];
    // A challenge belongs to one address; another address learns nothing.
    if (row.Text(0) != email || row.Int(4) != 0) return Ok();
    // A challenge is already expired at the exact millisecond of expires_at, the same boundary
    // Sweep uses.
    if (row.Int(2) <= now_ms) {
      out.outcome = VerifyOutcome::kExpired;
      return Ok();
    }
    // With a max_attempts of 5, stored counts of 0 to 4 let a try through and the sixth try stops
    // here, even with the right code.
    if (row.Int(3) >= max_attempts) {
      out.outcome = VerifyOutcome::kTooManyAttempts;
      return Ok();
    }
    // The try is counted before the code is compared, so a right code uses one too.
    auto used = c.Exec("UPDATE email_challenges SET attempts = attempts + 1 WHERE id = $1", {id});
    if (!used) return Fail(used.error());
    if (!matches(row.Text(1))) {
      out.outcome = VerifyOutcome::kWrongCode;
      // Returns Ok although the code was wrong: an error status would fail the transaction, and
      // the counted attempt has to be kept.
      return Ok();
    }
    auto consumed = c.Exec("UPDATE email_challenges SET consumed = 1 WHERE id = $1 AND consumed = 0", {id});
    if (!consumed) return Fail(consumed.error());
    // Only the update that turns consumed from 0 to 1 goes on, so one code cannot open two
    // sessions.
    if (consumed->affected != 1) return Ok();
    // The part before the @ becomes the first display name. SignInGoogle recognises this value and
    // replaces it with the Google name.
    std::string name = email.substr(0, email.find('@'));
    auto user = EnsureUser(c, email, name, "", now_ms);
    if (!user) return Fail(user.error());
    out.user = *user;
    out.outcome = VerifyOutcome::kOk;
    // A disabled account still reports kOk and its code is spent, but no session row is written.
    // The caller has to look at user.disabled before handing out the token.
    if (user->disabled) return Ok();
    return InsertSession(c, session_hash, user->id, now_ms, session_expires_ms);
  });
  if (!st) return Wrap("verify code", st.error());
  return out;
}

// Looks for the account by Google's subject id first, so a linked user is found even after the
// address at Google has changed; the stored address is not updated. Otherwise the account is found
// or created by address and linked if it has no subject yet. The profile is then filled in: a
// display name that is empty or still equals the address's local part, such as "ann", gives way to
// Google's name, while one the user has otherwise is kept.
Result<UserRecord> Store::SignInGoogle(const std::string& sub, const std::string& email, const std::string& name,
                                       const std::string& picture, const std::string& session_hash,
                                       int64_t now_ms, int64_t session_expires_ms) {
  UserRecord out;
  auto st = db_->Transaction([&](Conn& c) -> Status {
    auto found = SelectUser(c, "google_sub", sub);
    if (!found) return Fail(found.error());
    if (*found) {
      out = **found;
    } else {
      auto user = EnsureUser(c, email, name, picture, now_ms);
      if (!user) return Fail(user.error());
      out = *user;
      auto link = c.Exec("UPDATE users SET google_sub = $1 WHERE id = $2 AND google_sub IS NULL", {sub, out.id});
      if (!link) return Fail(link.error());
    }
    // Fill what an e-mail sign-up left empty.
    auto fill = c.Exec(
        "UPDATE users SET display_name = CASE WHEN display_name = '' OR display_name = $2 THEN CAST($3 AS TEXT) ELSE display_name "
        "END, avatar_url = CASE WHEN avatar_url = '' THEN CAST($4 AS TEXT) ELSE avatar_url END WHERE id = $1",
        {out.id, out.email.substr(0, out.email.find('@')), name.empty() ? out.display_name : name, picture});
    if (!fill) return Fail(fill.error());
    // The fill was decided inside SQL, so out still holds the values from before it; the second
    // read returns what is now stored.
    auto again = SelectUser(c, "id", out.id);
    if (!again) return Fail(again.error());
    if (*again) out = **again;
    // A disabled user is returned without a session row, as in VerifyChallenge, so the caller has
    // to check the flag.
    if (out.disabled) return Ok();
    return InsertSession(c, session_hash, out.id, now_ms, session_expires_ms);
  });
  if (!st) return Wrap("google sign-in", st.error());
  return out;
}

// Compares the address exactly, so the caller must pass it in the form in which it was stored.
// Disabled accounts are returned too, unlike in SessionUser.
Result<std::optional<UserRecord>> Store::FindUserByEmail(const std::string& email) {
  auto r = db_->Exec(fmt::format("SELECT {} FROM users WHERE email = $1", kUserCols), {email});
  if (!r) return Wrap("find user", r.error());
  if (r->rows.empty()) return std::optional<UserRecord>();
  return std::optional<UserRecord>(ReadUser(r->rows[0]));
}

// Resolves a token hash to its user in one query. Unknown, expired and disabled all give the same
// empty optional; only a failed query is an error. A session whose expires_at equals now_ms no
// longer counts.
Result<std::optional<UserRecord>> Store::SessionUser(const std::string& session_hash, int64_t now_ms) {
  auto r = db_->Exec(
      "SELECT u.id, u.email, u.display_name, u.avatar_url, u.native_language, u.learning_language, "
      "u.profile_updated_at, u.disabled FROM sessions s JOIN users u ON u.id = s.user_id "
      "WHERE s.token_hash = $1 AND s.expires_at > $2",
      {session_hash, now_ms});
  if (!r) return Wrap("read session", r.error());
  if (r->rows.empty()) return std::optional<UserRecord>();
  UserRecord u = ReadUser(r->rows[0]);
  // Checking the flag on each lookup makes SetDisabled take effect at once on sessions that are
  // already open.
  if (u.disabled) return std::optional<UserRecord>();
  return std::optional<UserRecord>(u);
}

// Deleting a hash that is not there succeeds, so signing out twice is harmless.
Status Store::DeleteSession(const std::string& session_hash) {
  auto r = db_->Exec("DELETE FROM sessions WHERE token_hash = $1", {session_hash});
  if (!r) return Wrap("delete session", r.error());
  return Ok();
}

// An empty language means "leave as it is", so a client can send just one of the two, and neither
// can be cleared this way. profile_updated_at is set in either case. Note the unit: now_s is in
// seconds, while the other times in this store are in milliseconds.
Result<UserRecord> Store::UpdateProfile(const std::string& user_id, const std::string& native_language,
                                        const std::string& learning_language, int64_t now_s) {
  auto r = db_->Exec(
      "UPDATE users SET native_language = CASE WHEN CAST($2 AS TEXT) = '' THEN native_language ELSE CAST($2 AS TEXT) END, "
      "learning_language = CASE WHEN CAST($3 AS TEXT) = '' THEN learning_language ELSE CAST($3 AS TEXT) END, profile_updated_at = $4 "
      "WHERE id = $1",
      {user_id, native_language, learning_language, now_s});
  if (!r) return Wrap("update profile", r.error());
  auto u = db_->Exec(fmt::format("SELECT {} FROM users WHERE id = $1", kUserCols), {user_id});
  if (!u) return Wrap("update profile", u.error());
  // An update that matches no row is not an error in SQL, so an unknown user is noticed only here.
  if (u->rows.empty()) return Fail("update profile: no such user");
  return ReadUser(u->rows[0]);
}

Status Store::DeleteUser(const std::string& user_id) {
  // The account row is taken first: a push of this account either commits
  // before, and its words are deleted here, or finds no account after (on
  // PostgreSQL no foreign key removes words written meanwhile).
  auto st = db_->Transaction([&](Conn& c) -> Status {
    // The result is not examined: the query is there for its lock, and an unknown id just makes
    // the deletes below remove nothing.
    auto lock = c.Exec(fmt::format("SELECT id FROM users WHERE id = $1{}", db_->ForUpdate()), {user_id});
    if (!lock) return Fail(lock.error());
    // The account row goes last, after the sessions that refer to it. sync_answers has no foreign
    // key on either engine, so without its own delete here its rows would stay until Sweep finds
    // them too old.
    for (const char* sql : {"DELETE FROM sync_mutations WHERE user_id = $1", "DELETE FROM sync_answers WHERE user_id = $1",
                            "DELETE FROM sync_words WHERE user_id = $1", "DELETE FROM sessions WHERE user_id = $1",
                            "DELETE FROM users WHERE id = $1"}) {
      auto r = c.Exec(sql, {user_id});
      if (!r) return Fail(r.error());
    }
    return Ok();
  });
  if (!st) return Wrap("delete account", st.error());
  return Ok();
}

// Sessions are left in place. SessionUser ignores them while the flag is set, and those not yet
// expired work again once it is cleared.
Status Store::SetDisabled(const std::string& user_id, bool disabled) {
  auto r = db_->Exec("UPDATE users SET disabled = $2 WHERE id = $1", {user_id, int64_t{disabled ? 1 : 0}});
  if (!r) return Wrap("disable user", r.error());
  return Ok();
}

// Each delete stands alone, with no transaction around them: after a failure the earlier ones stay
// done and the next sweep picks up the rest. A removed rate limit row is one whose window has
// ended, so Hit would have restarted it anyway.
Status Store::Sweep(int64_t now_ms) {
  for (const char* sql : {"DELETE FROM sessions WHERE expires_at <= $1",
                          "DELETE FROM email_challenges WHERE expires_at <= $1",
                          "DELETE FROM rate_limits WHERE expires_at <= $1"}) {
    auto r = db_->Exec(sql, {now_ms});
    if (!r) return Wrap("sweep", r.error());
  }
  // Push answers are kept a week for retries of the same mutation.
  for (const char* sql : {"DELETE FROM sync_answers WHERE created_at <= $1",
                          "DELETE FROM sync_mutations WHERE created_at <= $1"}) {
    // These tables store no expiry, only when the answer was made, so the keep time is taken off
    // now_ms to get the cutoff. sync_mutations is swept too because older answers may remain in
    // it.
    auto r = db_->Exec(sql, {now_ms - kSyncMutationKeepMs});
    if (!r) return Wrap("sweep", r.error());
  }
  return Ok();
}

}  // namespace lumaread::cloud
