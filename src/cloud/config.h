#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"

namespace lumaread::cloud {

// Limits a running service can have changed (tests shorten them).
struct Limits {
  std::chrono::seconds code_ttl{600};
  int max_code_attempts = 5;
  // Between two codes for one address.
  std::chrono::seconds resend_interval{60};
  // Codes per address and hour.
  int codes_per_hour = 5;
  // Code requests per client address and hour; 0 turns the check off.
  int requests_per_ip_hour = 30;
  // Code verifications per client address and hour; 0 turns the check off.
  int verifies_per_ip_hour = 60;
  // Requests with an unknown bearer token per client address and 10 minutes
  // (counted by each instance); past it the address's bearer requests are
  // refused until the window ends. 0 turns the check off.
  int bad_tokens_per_ip = 100;
  std::chrono::seconds session_ttl{std::chrono::hours(24 * 90)};
};

struct Config {
  std::filesystem::path data_dir;     // server key, SQLite database
  std::string postgres;               // libpq conninfo; empty: SQLite in data_dir
  std::string listen_host = "127.0.0.1";
  int listen_port = 8787;
  std::filesystem::path tls_cert, tls_key;
  // Plain HTTP on a non-loopback address (a proxy on another host).
  bool allow_plain_http = false;
  // Client address from the last X-Forwarded-For entry (behind a proxy).
  bool trust_proxy = false;
  // Connections served at once, each on a thread of its own; more are
  // answered 503.
  int threads = 512;
  // Connections open at once from one client address; more are answered
  // 429. -1: 32, or no cap with trust_proxy (every connection then comes
  // from the proxy); 0: no cap.
  int connections_per_ip = -1;
  // Request line and headers (and the TLS handshake) must arrive within this
  // in total, however slowly their bytes come.
  std::chrono::seconds header_timeout{10};
  std::filesystem::path secret_file;  // default: data_dir/server.key
  // Output of `make dictionaries`: service/ and store/ package folders.
  std::filesystem::path dictionaries_dir;

  // Mail: an outbox folder (development) or SMTP.
  std::filesystem::path dev_outbox;
  std::string smtp_url;  // smtp://host:587 (STARTTLS) or smtps://host:465
  std::string smtp_user;
  std::string smtp_password;  // secret
  std::string mail_from;
  // Accept a plain smtp:// server that offers no STARTTLS (loopback relays).
  bool smtp_allow_plain = false;

  std::string google_client_id;
  std::string google_client_secret;  // secret
  std::string google_auth_url = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string google_token_url = "https://oauth2.googleapis.com/token";
  std::string google_userinfo_url = "https://openidconnect.googleapis.com/v1/userinfo";

  // Who may create an account: addresses ("ann@example.com") and domains
  // ("@example.com"); empty lets anyone. Existing accounts always sign in.
  std::vector<std::string> signup_allow;

  Limits limits;
};

// Whether an address may create an account under the sign-up list.
bool SignupAllowed(const std::vector<std::string>& allow, const std::string& email);

// Reads "--name value" / "--name=value" flags, after a "--config FILE" of
// "name = value" lines (flags win). Secrets are taken only from the file or
// from LUMAREAD_CLOUD_SMTP_PASSWORD / LUMAREAD_CLOUD_GOOGLE_CLIENT_SECRET,
// never from flags, so they never show in a process listing.
Result<Config> ParseConfig(const std::vector<std::string>& args);

// The flag reference printed by --help.
std::string Usage();

}  // namespace lumaread::cloud
