/*
 * Builds the server's Config from command-line arguments, an optional config file and two
 * environment variables, and decides which e-mail addresses may sign up. One table maps each
 * option name to a setter, and the file, the flags and the help text all use it. ParseConfig
 * collects the flags first, because the file's name is among them, then applies the file, the
 * environment and the flags in that order, so the later source wins. Requirements that span
 * several options are checked on the final result.
 */
#include "cloud/config.h"

#include <charconv>
#include <cstdlib>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "core/fs.h"

namespace lumaread::cloud {
namespace {

// Text of nothing but blanks gives an empty string. The last index found is inclusive, hence the +
// 1 in the length.
std::string Trim(std::string s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Accepts only a complete, non-negative decimal number. from_chars stops at the first character it
// can't use, so "10s" leaves p short of the end and is refused; an empty string, a leading blank
// or plus sign, and a value too big for int64_t are refused too.
Result<int64_t> ToInt(const std::string& name, const std::string& v) {
  int64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || n < 0) {
    return Failf("config: {} wants a whole number, got {:?}", name, v);
  }
  return n;
}

// Case matters: "true" passes and "True" is an error. An empty string is an error here as well;
// the boolean setter replaces it before calling.
Result<bool> ToBool(const std::string& name, const std::string& v) {
  if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
  if (v == "0" || v == "false" || v == "no" || v == "off") return false;
  return Failf("config: {} wants true or false, got {:?}", name, v);
}

using Setter = std::function<Status(Config&, const std::string&)>;

// The table fills these by position, so a new field in the middle would shift every entry.
struct Option {
  Setter set;
  bool secret = false;  // file or environment only
  bool flag = false;    // a switch that takes no value on the command line
  const char* help = "";
};

// The helper lambdas turn a pointer to a member into a setter for that member. They capture option
// names as bare pointers, so those must outlive the table, as string literals do. The map's
// ordering makes the help list alphabetical.
std::map<std::string, Option> Options() {
  // Stores the value unchecked, even an empty one, so "--postgres=" on the command line clears a
  // value from the file.
  auto text = [](std::string Config::*m) {
    return [m](Config& c, const std::string& v) -> Status {
      c.*m = v;
      return Ok();
    };
  };
  auto path = [](std::filesystem::path Config::*m) {
    return [m](Config& c, const std::string& v) -> Status {
      c.*m = v;
      return Ok();
    };
  };
  // An empty value means true: that is what a bare switch passes, and also what "trust-proxy =" in
  // the file gives. "--trust-proxy=false" can still switch off what the file turned on.
  auto boolean = [](const char* name, bool Config::*m) {
    return [name, m](Config& c, const std::string& v) -> Status {
      auto b = ToBool(name, v.empty() ? "true" : v);
      if (!b) return Fail(b.error());
      c.*m = *b;
      return Ok();
    };
  };
  // Zero is accepted; negative numbers are already refused by ToInt.
  auto seconds = [](const char* name, std::chrono::seconds Limits::*m) {
    return [name, m](Config& c, const std::string& v) -> Status {
      auto n = ToInt(name, v);
      if (!n) return Fail(n.error());
      c.limits.*m = std::chrono::seconds(*n);
      return Ok();
    };
  };
  auto count = [](const char* name, int Limits::*m) {
    return [name, m](Config& c, const std::string& v) -> Status {
      auto n = ToInt(name, v);
      if (!n) return Fail(n.error());
      c.limits.*m = static_cast<int>(*n);
      return Ok();
    };
  };
  std::map<std::string, Option> o;
  o["data"] = {path(&Config::data_dir), false, false, "DIR  server key and the SQLite database (required)"};
  o["postgres"] = {text(&Config::postgres), false, false, "CONNINFO  store in PostgreSQL (libpq conninfo) instead of SQLite"};
  o["listen"] = {[](Config& c, const std::string& v) -> Status {
                   // Splitting at the last colon leaves the colons of an IPv6 address in the host:
                   // "[::1]:8787" gives port 8787 and "[::1]", which loses its brackets below.
                   size_t colon = v.rfind(':');
                   if (colon == std::string::npos) return Failf("config: listen wants HOST:PORT, got {:?}", v);
                   auto port = ToInt("listen", v.substr(colon + 1));
                   // The port is read only if it parsed. Either failure reports the expected
                   // HOST:PORT form instead of ToInt's message.
                   if (!port || *port > 65535) return Failf("config: listen wants HOST:PORT, got {:?}", v);
                   std::string host = v.substr(0, colon);
                   if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
                   c.listen_host = host;
                   c.listen_port = static_cast<int>(*port);
                   return Ok();
                 },
                 false, false, "HOST:PORT  address to serve on (default 127.0.0.1:8787; port 0 picks one)"};
  o["tls-cert"] = {path(&Config::tls_cert), false, false, "FILE  serve HTTPS with this PEM certificate chain"};
  o["tls-key"] = {path(&Config::tls_key), false, false, "FILE  and this PEM private key"};
  o["allow-plain-http"] = {boolean("allow-plain-http", &Config::allow_plain_http), false, true,
                           "serve plain HTTP on a non-loopback address (a proxy on another host)"};
  o["trust-proxy"] = {boolean("trust-proxy", &Config::trust_proxy), false, true,
                      "take the client address from X-Forwarded-For (behind a proxy)"};
  o["threads"] = {[](Config& c, const std::string& v) -> Status {
                    auto n = ToInt("threads", v);
                    // Zero is refused here, unlike for the plain counts, and the upper bound keeps
                    // the cast to int exact.
                    if (!n || *n < 1 || *n > 4096) return Failf("config: threads wants 1..4096, got {:?}", v);
                    c.threads = static_cast<int>(*n);
                    return Ok();
                  },
                  false, false, "N  connections served at once, each on its own thread (default 512)"};
  o["connections-per-ip"] = {[](Config& c, const std::string& v) -> Status {
                               auto n = ToInt("connections-per-ip", v);
                               // Zero is a legal value here, meaning no cap.
                               if (!n || *n < 0 || *n > 100000) {
                                 return Failf("config: connections-per-ip wants 0..100000, got {:?}", v);
                               }
                               c.connections_per_ip = static_cast<int>(*n);
                               return Ok();
                             },
                             false, false,
                             "N  connections open at once per client address (default 32, none with trust-proxy; 0: no cap)"};
  o["header-timeout"] = {[](Config& c, const std::string& v) -> Status {
                           auto n = ToInt("header-timeout", v);
                           if (!n || *n < 1 || *n > 600) return Failf("config: header-timeout wants 1..600, got {:?}", v);
                           c.header_timeout = std::chrono::seconds(*n);
                           return Ok();
                         },
                         false, false, "SECONDS  for a request's line and headers, in total (default 10)"};
  o["secret-file"] = {path(&Config::secret_file), false, false,
                      "FILE  key for code hashes (default DATA/server.key; share it between instances)"};
  o["dictionaries"] = {path(&Config::dictionaries_dir), false, false,
                       "DIR  dictionary packages (make dictionaries): service/ behind sign-in, store/ public"};
  o["dev-outbox"] = {path(&Config::dev_outbox), false, false,
                     "DIR  development: write each e-mail to a file here and to the log instead of sending it"};
  o["smtp-url"] = {text(&Config::smtp_url), false, false, "URL  smtp://host:587 (STARTTLS) or smtps://host:465"};
  o["smtp-user"] = {text(&Config::smtp_user), false, false, "NAME  SMTP login"};
  // The first true marks this as secret, so Apply refuses it as a flag.
  o["smtp-password"] = {text(&Config::smtp_password), true, false, "(config file or LUMAREAD_CLOUD_SMTP_PASSWORD)"};
  o["smtp-allow-plain"] = {boolean("smtp-allow-plain", &Config::smtp_allow_plain), false, true,
                           "allow smtp:// without STARTTLS (a relay on loopback)"};
  o["mail-from"] = {text(&Config::mail_from), false, false, "ADDRESS  sender of the code e-mails"};
  o["google-client-id"] = {text(&Config::google_client_id), false, false, "ID  Google desktop OAuth client id"};
  o["google-client-secret"] = {text(&Config::google_client_secret), true, false,
                               "(config file or LUMAREAD_CLOUD_GOOGLE_CLIENT_SECRET)"};
  o["google-auth-url"] = {text(&Config::google_auth_url), false, false, "URL  Google authorization endpoint"};
  o["google-token-url"] = {text(&Config::google_token_url), false, false, "URL  Google token endpoint"};
  o["google-userinfo-url"] = {text(&Config::google_userinfo_url), false, false, "URL  Google user-info endpoint"};
  o["code-ttl"] = {seconds("code-ttl", &Limits::code_ttl), false, false, "SECONDS  e-mail code validity (600)"};
  o["max-code-attempts"] = {count("max-code-attempts", &Limits::max_code_attempts), false, false,
                            "N  tries per code (5)"};
  o["resend-interval"] = {seconds("resend-interval", &Limits::resend_interval), false, false,
                          "SECONDS  between two codes for one address (60)"};
  o["codes-per-hour"] = {count("codes-per-hour", &Limits::codes_per_hour), false, false,
                         "N  codes per address and hour (5)"};
  o["requests-per-ip-hour"] = {count("requests-per-ip-hour", &Limits::requests_per_ip_hour), false, false,
                               "N  code requests per client address and hour (30; 0 turns it off)"};
  o["verifies-per-ip-hour"] = {count("verifies-per-ip-hour", &Limits::verifies_per_ip_hour), false, false,
                               "N  code verifications per client address and hour (60; 0 turns it off)"};
  o["bad-tokens-per-ip"] = {count("bad-tokens-per-ip", &Limits::bad_tokens_per_ip), false, false,
                            "N  unknown session tokens per client address and 10 minutes (100; 0 turns it off)"};
  o["signup-allow"] = {[](Config& c, const std::string& v) -> Status {
                         // Each source replaces the list instead of adding to it, so a flag
                         // overrides the file's entries.
                         c.signup_allow.clear();
                         size_t pos = 0;
                         while (pos <= v.size()) {
                           size_t comma = v.find(',', pos);
                           std::string item = Trim(v.substr(pos, comma == std::string::npos ? std::string::npos
                                                                                            : comma - pos));
                           for (char& ch : item) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                           if (!item.empty()) c.signup_allow.push_back(item);
                           if (comma == std::string::npos) break;
                           pos = comma + 1;
                         }
                         return Ok();
                       },
                       false, false,
                       "LIST  only these may create accounts: addresses and @domains, comma-separated (default anyone)"};
  o["session-ttl"] = {seconds("session-ttl", &Limits::session_ttl), false, false,
                      "SECONDS  session lifetime (7776000 = 90 days)"};
  return o;
}

// The single way in for file lines and flags, so unknown names fail alike from both. from_flag
// matters only for secret options, which are accepted from the file but not from the command line.
Status Apply(Config& c, const std::map<std::string, Option>& opts, const std::string& name,
             const std::string& value, bool from_flag) {
  auto it = opts.find(name);
  if (it == opts.end()) return Failf("config: unknown option {:?}", name);
  if (it->second.secret && from_flag) {
    return Failf("config: {} is a secret; put it in the config file or the environment", name);
  }
  return it->second.set(c, value);
}

}  // namespace

bool SignupAllowed(const std::vector<std::string>& allow, const std::string& email) {
  if (allow.empty()) return true;
  size_t at = email.rfind('@');
  for (const std::string& a : allow) {
    if (a == email) return true;
    if (a.starts_with('@') && at != std::string::npos && email.substr(at) == a) return true;
  }
  return false;
}

std::string Usage() {
  // --config is written out by hand because it is not in the option table.
  std::string out = "usage: lumaread-cloud --data DIR [options]\n\n  --config FILE  name = value lines with the options below\n";
  for (const auto& [name, opt] : Options()) out += fmt::format("  --{}  {}\n", name, opt.help);
  return out;
}

Result<Config> ParseConfig(const std::vector<std::string>& args) {
  auto opts = Options();
  Config c;
  // Kept in command-line order, so the last of a repeated flag wins.
  std::vector<std::pair<std::string, std::string>> flags;
  std::string config_file;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) != 0) return Failf("config: unexpected argument {:?}", a);
    std::string name = a.substr(2), value;
    // Only the first equals sign splits, so "--postgres=host=db user=x" keeps "host=db user=x" as
    // its value.
    size_t eq = name.find('=');
    bool has_value = eq != std::string::npos;
    if (has_value) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    auto it = opts.find(name);
    // An unknown name counts as taking a value here; it is rejected later, by Apply.
    bool is_switch = it != opts.end() && it->second.flag;
    if (!has_value && !is_switch) {
      if (i + 1 >= args.size()) return Failf("config: --{} needs a value", name);
      // The next argument is taken whatever it looks like, even with leading dashes. Switches
      // never reach this, so in "--trust-proxy false" the second word is an unexpected argument; a
      // switch's value needs the equals sign.
      value = args[++i];
    }
    // Handled apart from the table, so a "config" line inside the file is an unknown option and
    // files can't include one another.
    if (name == "config") {
      config_file = value;
    } else {
      flags.emplace_back(name, value);
    }
  }
  if (!config_file.empty()) {
    auto text = fs::ReadFile(config_file, 1 << 20);
    if (!text) return Wrap("config", text.error());
    size_t pos = 0;
    int line_no = 0;
    while (pos <= text->size()) {
      size_t nl = text->find('\n', pos);
      std::string line = text->substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      // Going one past the end stops the loop after a last line without a newline. A file that
      // does end in one yields a final empty line, which is skipped.
      pos = nl == std::string::npos ? text->size() + 1 : nl + 1;
      ++line_no;
      line = Trim(line);
      // A # starts a comment only as the first non-blank character; later in a line it belongs to
      // the value.
      if (line.empty() || line[0] == '#') continue;
      size_t eq = line.find('=');
      if (eq == std::string::npos) return Failf("config: {}:{}: expected name = value", config_file, line_no);
      // Passing false lets the file set secret options.
      LR_TRY(Apply(c, opts, Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)), false));
    }
  }
  // Applied after the file so that the environment wins. A variable that is set but empty leaves
  // the file's value alone.
  if (const char* v = std::getenv("LUMAREAD_CLOUD_SMTP_PASSWORD"); v && *v) c.smtp_password = v;
  if (const char* v = std::getenv("LUMAREAD_CLOUD_GOOGLE_CLIENT_SECRET"); v && *v) c.google_client_secret = v;
  for (const auto& [name, value] : flags) LR_TRY(Apply(c, opts, name, value, true));

  // These checks wait until all sources are merged, so a certificate named in the file can be
  // paired with a key given as a flag.
  if (c.data_dir.empty()) return Fail("config: --data DIR is required");
  // Differs only when exactly one of the two is set; both or neither passes.
  if (c.tls_cert.empty() != c.tls_key.empty()) return Fail("config: --tls-cert and --tls-key go together");
  if (!c.smtp_url.empty() && c.mail_from.empty()) return Fail("config: --mail-from is required with --smtp-url");
  return c;
}

}  // namespace lumaread::cloud
