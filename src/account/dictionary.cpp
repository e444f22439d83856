/*
 * Keeps dictionary packages on disk up to date and answers single-word lookups from a remote
 * service. A sync fetches a manifest, checks it, downloads the package it describes, verifies
 * length, hash and identity, and only then installs the entries and records their metadata. A
 * lookup tries a cache first and posts to the service on a miss. Both run checkURL before sending
 * anything and take the session token from the account client. The store's settings tie calls
 * together: they hold each language's metadata, its last check time and the cached lookups.
 */
#include "account/dictionary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "core/crypto.h"
#include "core/fs.h"
#include "core/text.h"

namespace lumaread::account {
namespace {

// These names become file names, setting keys and URL segments, so checking a caller's language
// against this list keeps arbitrary text out of paths.
constexpr std::array<std::string_view, 9> kLanguages = {
    "englishChinese", "englishEnglish",  "englishJapanese",   "englishKorean",     "englishTraditionalChinese",
    "englishSpanish", "englishFrench",   "englishPortuguese", "englishVietnamese",
};
constexpr int64_t kDayMs = 86400000;
constexpr int64_t kMinuteMs = 60000;
// 4 MiB; it also limits the size of a lookup answer.
constexpr int64_t kMaxManifestBytes = 4194304;
constexpr size_t kMaxLookupWordBytes = 128;

bool Is2xx(int status) { return status >= 200 && status <= 299; }

// An unset variable and a blank one both become empty, meaning not configured. Trailing slashes go
// because callers append paths that begin with one.
std::string CleanURL(std::optional<std::string> raw) {
  std::string s = TrimAscii(raw.value_or(""));
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// A missing field, a string and a number with a fraction all give nullopt, so callers need only
// one fallback.
std::optional<int64_t> IntField(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

std::string TextField(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool IsLowerHex64(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

struct Manifest {
  std::string version;
  int64_t publishedAt = 0;
  int64_t entryCount = 0;
  int64_t byteLength = 0;
  std::string sha256;
};

// Accepts a manifest only as a whole: one bad field yields nullopt, and later steps can use the
// values without checking them again.
std::optional<Manifest> ValidManifest(const Json& j, std::string_view language) {
  if (!j.is_object() || IntField(j, "schemaVersion") != 1 || TextField(j, "language") != language) return std::nullopt;
  Manifest m;
  m.version = TrimAscii(TextField(j, "version"));
  // Missing or mistyped numbers become 0 here and are then rejected by the range checks below.
  m.publishedAt = IntField(j, "publishedAt").value_or(0);
  m.entryCount = IntField(j, "entryCount").value_or(0);
  m.byteLength = IntField(j, "byteLength").value_or(0);
  // Upper-case digests are accepted and brought to one form, because hashes are later compared as
  // text.
  m.sha256 = LowerAscii(TrimAscii(TextField(j, "sha256")));
  // The version names a file on the store: nothing that climbs out of it.
  if (m.version.empty() || m.version.find("..") != std::string::npos || m.version.find('/') != std::string::npos) {
    return std::nullopt;
  }
  if (m.publishedAt <= 0 || m.entryCount <= 0 || m.byteLength < 1 || m.byteLength > kMaxDictionaryPackageBytes ||
      !IsLowerHex64(m.sha256)) {
    return std::nullopt;
  }
  return m;
}

// A failed read, blank text, trailing characters such as 12x, and an overflowing number all give
// 0. As a time that lies in 1970, so a damaged setting makes the next check due instead of
// blocking it.
int64_t ParseMs(const Result<std::string>& text) {
  if (!text) return 0;
  std::string s = TrimAscii(*text);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() ? v : 0;
}

// Writes the bytes to a new temporary file in dir and renames it over target,
// so a reader sees the old file or the new one, never a part.
Status InstallFile(const std::filesystem::path& dir, const std::filesystem::path& target, const std::string& name,
                   std::string_view bytes) {
  // A name of its own per call: two checks of one language never write into
  // each other's temporary file.
  auto tmp = fs::CreateTempFile(dir, name + ".tmp-");
  if (!tmp) return Wrap("write temp dictionary file failed", tmp.error());
  ::fchmod(tmp->fd, 0644);
  Status written = fs::WriteAll(tmp->fd, bytes, tmp->path);
  // The data is flushed before the rename; otherwise a power loss could leave the final name on an
  // empty or partial file.
  if (written && ::fsync(tmp->fd) != 0) written = Fail(fs::ErrnoError("fsync", tmp->path, errno));
  ::close(tmp->fd);
  if (!written) {
    std::filesystem::remove(tmp->path);
    return Wrap("write temp dictionary file failed", written.error());
  }
  std::error_code ec;
  // The temporary file lies in the target's own directory, hence on the same file system, which a
  // rename needs to replace the old file in one step.
  std::filesystem::rename(tmp->path, target, ec);
  if (ec) {
    std::filesystem::remove(tmp->path);
    return Wrap("atomic rename dictionary file failed", Error(ec.message()));
  }
  // Syncing the directory makes the rename itself durable. A failure here is not reported, since
  // the new file is already in place.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Ok();
}

}  // namespace

Json ToJson(const DictionaryPackageMeta& m) {
  Json j = Json::object();
  j["language"] = m.language;
  j["version"] = m.version;
  j["publishedAt"] = m.publishedAt;
  j["entryCount"] = m.entryCount;
  j["sha256"] = m.sha256;
  j["lastCheckedAt"] = m.lastCheckedAt;
  return j;
}

Json ToJson(const DictionarySyncResult& r) {
  Json j = Json::object();
  j["updated"] = r.updated;
  j["skipped"] = r.skipped;
  // Without metadata the key is absent rather than null.
  if (r.meta) j["meta"] = ToJson(*r.meta);
  return j;
}

Json ToJson(const RemoteDictionaryEntry& e) {
  Json j = Json::object();
  j["word"] = e.word;
  j["meanings"] = e.meanings;
  return j;
}

// Lenient on purpose: only text that is not a JSON object gives nullopt, and missing fields take
// defaults. An incomplete record then fails to match a manifest, which leads to a new download.
std::optional<DictionaryPackageMeta> parseDictionaryMeta(std::string_view text) {
  auto j = ParseJson(text);
  if (!j || !j->is_object()) return std::nullopt;
  DictionaryPackageMeta m;
  m.language = TextField(*j, "language");
  m.version = TextField(*j, "version");
  m.publishedAt = IntField(*j, "publishedAt").value_or(0);
  m.entryCount = IntField(*j, "entryCount").value_or(0);
  m.sha256 = TextField(*j, "sha256");
  m.lastCheckedAt = IntField(*j, "lastCheckedAt").value_or(0);
  return m;
}

bool isDictionaryLanguage(std::string_view language) {
  return std::find(kLanguages.begin(), kLanguages.end(), language) != kLanguages.end();
}

// These four need a signed-in session and come from the service; the other five are fetched from
// the store without a token.
bool isServiceDictionaryLanguage(std::string_view language) {
  return language == "englishChinese" || language == "englishEnglish" || language == "englishJapanese" ||
         language == "englishKorean";
}

// The environment is read once, here. Later changes to the variables do not reach this object,
// whereas the client's address is asked for anew on each use.
Dictionaries::Dictionaries(Client& client, library::Store& store, Options options)
    : client_(client), store_(store), options_(std::move(options)), http_("") {
  auto env = options_.getenv ? options_.getenv : [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  dict_url_ = CleanURL(env("LUMAREAD_DICT_URL"));
  store_url_ = CleanURL(env("LUMAREAD_DICT_R2_URL"));
}

std::string Dictionaries::dictURL() const { return dict_url_.empty() ? client_.apiURL() : dict_url_; }

// An empty base stays empty instead of turning into a bare /store, so checkURL can report that
// nothing is configured.
std::string Dictionaries::storeURL() const {
  if (!store_url_.empty()) return store_url_;
  const std::string dict = dictURL();
  return dict.empty() ? dict : dict + "/store";
}

int64_t Dictionaries::now() const {
  if (options_.now) return options_.now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Status Dictionaries::checkURL(const std::string& url) const {
  if (url.empty()) return Fail("no dictionary service is configured");
  // Tokens and the manifests that vouch for a package travel only under TLS,
  // except to a service on this machine.
  if (LowerAscii(url).starts_with("https://") || isLoopbackHTTP(url)) return Ok();
  return Failf("dictionary service {} is not HTTPS", url);
}

// Runs in a fixed order: recent-check limit, session, manifest, comparison, download,
// verification, install, metadata. The force flag bypasses only the first of these. A result
// marked skipped means no request for a manifest was made, either because the last check is too
// recent or because nobody is signed in.
Result<DictionarySyncResult> Dictionaries::SyncDictionaryPackage(const Context::Ptr& ctx,
                                                                 const std::filesystem::path& appDataDir,
                                                                 std::string_view language, bool force) {
  if (!isDictionaryLanguage(language)) return Fail("unsupported dictionary language");
  const std::string lang(language);
  const std::string meta_key = "dict.pkg.meta.v1:" + lang;
  const std::string check_key = "dict.pkg.check.v1:" + lang;

  DictionarySyncResult result;
  if (auto text = store_.GetSetting(meta_key); text) result.meta = parseDictionaryMeta(*text);
  const std::filesystem::path dir = appDataDir / "dictionaries";
  const std::filesystem::path file = dir / (lang + ".json");
  // Metadata alone does not count as installed: if the file was deleted or is empty, the package
  // is fetched again.
  const bool present = fs::IsRegularFile(file) && fs::FileSize(file) > 0;

  if (!force) {
    int64_t last = ParseMs(store_.GetSetting(check_key));
    // An installed package is checked once a day, a missing one every minute so that a failed
    // first install is retried soon. With no file, a last check at 1000000 and a clock at 1050000,
    // the 50000 ms passed are below 60000 and the call is skipped; from 1060000 on it proceeds.
    int64_t interval = result.meta && present ? kDayMs : kMinuteMs;
    if (now() - last < interval) {
      result.skipped = true;
      return result;
    }
  }

  const bool service = isServiceDictionaryLanguage(language);
  std::string token;
  if (service) {
    auto session = client_.GetSession(ctx);
    if (!session) return Fail(session.error());
    if (!*session) {
      // Returns before the check time is stored, so signing in and trying again is not held up by
      // the limit.
      result.skipped = true;
      return result;
    }
    token = (*session)->sessionToken;
  }
  // Stored before the requests, so a failed attempt counts too and the service is not asked again
  // at once. The same value later becomes lastCheckedAt.
  const int64_t checked_at = now();
  (void)store_.SetSetting(check_key, std::to_string(checked_at));

  const std::string base = service ? dictURL() : storeURL();
  auto request = [&](std::string url, std::chrono::milliseconds timeout, int64_t max_bytes) {
    http::Request r;
    r.url = std::move(url);
    if (!token.empty()) r.headers.emplace_back("Authorization", "Bearer " + token);
    // The token never goes on to another address; the public store may sit
    // behind a redirecting CDN.
    r.follow_redirects = !service;
    // The overall request timeout caps the separate manifest and package timeouts.
    r.timeout = std::min(timeout, options_.request_timeout);
    r.connect_timeout = r.timeout;
    r.max_body_bytes = max_bytes;
    return r;
  };

  // Manifest.
  if (auto ok = checkURL(base); !ok) return Wrap("dictionary manifest request failed", ok.error());
  std::string manifest_url = service ? fmt::format("{}/v1/dictionaries/manifest?language={}", base, PercentEncode(lang))
                                     : fmt::format("{}/{}/manifest.json", base, PercentEncode(lang));
  auto resp = http_.Do(ctx, request(manifest_url, options_.manifest_timeout, kMaxManifestBytes));
  if (!resp) return Wrap("dictionary manifest request failed", resp.error());
  if (!Is2xx(resp->status)) return Failf("dictionary manifest check failed (HTTP {})", resp->status);
  auto parsed = ParseJson(resp->body);
  if (!parsed) return Wrap("invalid dictionary manifest json", parsed.error());
  auto manifest = ValidManifest(*parsed, language);
  if (!manifest) return Fail("invalid dictionary manifest fields");

  if (result.meta) {
    // Only an older publication is refused. One with the same time but another version or hash
    // still goes on to the download.
    if (manifest->publishedAt < result.meta->publishedAt) return Fail("dictionary downgrade rejected");
    if (present && result.meta->version == manifest->version && result.meta->sha256 == manifest->sha256) {
      // Nothing is downloaded here: just the check time moves, and updated stays false.
      result.meta->lastCheckedAt = checked_at;
      (void)store_.SetSetting(meta_key, DumpJson(ToJson(*result.meta)));
      return result;
    }
  }

  // Package document.
  std::string package_url = service ? fmt::format("{}/v1/dictionaries/{}/{}", base, PercentEncode(lang), PercentEncode(manifest->version))
                                    : fmt::format("{}/{}/{}.json", base, PercentEncode(lang), PercentEncode(manifest->version));
  // One byte above the limit lets a package of exactly the maximum size arrive whole, while a
  // larger one is caught by the transfer limit or by the length comparison.
  auto pkg = http_.Do(ctx, request(package_url, options_.package_timeout, kMaxDictionaryPackageBytes + 1));
  if (!pkg) {
    // More bytes than any package may have cannot match the manifest.
    if (pkg.error().kind() == ErrorKind::kTooLarge) return Fail("dictionary package byte length mismatch");
    return Wrap("dictionary package download failed", pkg.error());
  }
  if (!Is2xx(pkg->status)) return Failf("dictionary package download failed (HTTP {})", pkg->status);
  const std::string& body = pkg->body;
  if (static_cast<int64_t>(body.size()) != manifest->byteLength ||
      static_cast<int64_t>(body.size()) > kMaxDictionaryPackageBytes) {
    return Fail("dictionary package byte length mismatch");
  }
  // The hash covers the raw bytes and is checked before parsing, so the parser sees only what the
  // manifest describes.
  if (crypto::Sha256Hex(body) != manifest->sha256) return Fail("dictionary package sha256 mismatch");
  auto doc = ParseJson(body);
  if (!doc) return Wrap("parse dictionary package json failed", doc.error());
  // A matching hash proves the bytes, not that they belong here: the document must also name the
  // requested language and the manifest's version.
  if (!doc->is_object() || TextField(*doc, "language") != lang || TextField(*doc, "version") != manifest->version ||
      !doc->contains("entries") || !(*doc)["entries"].is_object()) {
    return Fail("dictionary package identity mismatch");
  }
  // Only the entries are installed, serialised anew. The file on disk therefore does not have the
  // length or hash given in the manifest.
  std::string entries = DumpJson((*doc)["entries"]);
  doc.value() = Json();  // the parsed tree of a large package is not kept while writing

  if (auto made = fs::MakeDirs(dir); !made) return Wrap("create dictionaries dir failed", made.error());
  ::chmod(dir.c_str(), 0755);
  LR_TRY(InstallFile(dir, file, lang + ".json", entries));

  // Recorded only once the file is in place. In the other order, a failed install would leave an
  // old file described as current, and later checks would not replace it.
  DictionaryPackageMeta meta{lang, manifest->version, manifest->publishedAt, manifest->entryCount, manifest->sha256,
                             checked_at};
  (void)store_.SetSetting(meta_key, DumpJson(ToJson(meta)));
  result.updated = true;
  result.meta = meta;
  return result;
}

// An empty optional means there is nothing to show: a blank or overlong word, no session, a
// non-2xx status or no meanings. Errors are kept for an unsupported language, a failed session or
// request, a refused address and malformed JSON.
Result<std::optional<RemoteDictionaryEntry>> Dictionaries::LookupDictionary(const Context::Ptr& ctx,
                                                                           std::string_view word,
                                                                           std::string_view language) {
  using Answer = std::optional<RemoteDictionaryEntry>;
  // Trimming and lower-casing let " Run " and "run" share one cache entry,
  // dict.cache.v1:englishChinese:run.
  std::string key_word = LowerAscii(TrimAscii(word));
  // The limit counts bytes, not characters: in UTF-8, a word of three-byte characters may have at
  // most 42 of them.
  if (key_word.empty() || key_word.size() > kMaxLookupWordBytes) return Answer();
  if (!isDictionaryLanguage(language)) return Fail("unsupported dictionary language");
  const std::string cache_key = fmt::format("dict.cache.v1:{}:{}", language, key_word);

  // Looked up before the session, so known words are answered while signed out or offline. An
  // unreadable entry, or one without meanings, falls through to the service.
  if (auto cached = store_.GetSetting(cache_key); cached && !cached->empty()) {
    if (auto j = ParseJson(*cached); j && j->is_object()) {
      RemoteDictionaryEntry e;
      e.word = TextField(*j, "word");
      if (auto it = j->find("meanings"); it != j->end() && it->is_array()) {
        for (const auto& m : *it) {
          if (m.is_string()) e.meanings.push_back(m.get<std::string>());
        }
      }
      if (!e.meanings.empty()) return Answer(std::move(e));
    }
  }

  auto session = client_.GetSession(ctx);
  if (!session) return Fail(session.error());
  if (!*session) return Answer();
  const std::string dict_url = dictURL();
  LR_TRY(checkURL(dict_url));

  http::Request r;
  r.method = "POST";
  r.url = dict_url + "/v1/lookup";
  r.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + (*session)->sessionToken}};
  r.body = DumpJson(Json{{"word", key_word}, {"language", std::string(language)}});
  // The request carries the session token, which must not travel on to another address.
  r.follow_redirects = false;
  r.timeout = options_.request_timeout;
  r.connect_timeout = options_.request_timeout;
  r.max_body_bytes = kMaxManifestBytes;
  auto resp = http_.Do(ctx, r);
  if (!resp) return Fail(resp.error());
  // A failing status is not cached, so the word is asked for again next time.
  if (!Is2xx(resp->status)) return Answer();
  auto j = ParseJson(resp->body);
  if (!j) return Wrap("invalid dictionary lookup json", j.error());
  if (!j->is_object()) return Fail("invalid dictionary lookup json");

  RemoteDictionaryEntry e;
  if (auto it = j->find("meanings"); it != j->end() && it->is_array()) {
    for (const auto& m : *it) {
      if (!m.is_string()) continue;
      std::string t = TrimAscii(m.get<std::string>());
      if (!t.empty()) e.meanings.push_back(std::move(t));
    }
  }
  // An answer without meanings is not cached either, so a word added to the service later can
  // still be found.
  if (e.meanings.empty()) return Answer();
  e.word = TrimAscii(TextField(*j, "word"));
  // The service may leave the word out; the normalised input then stands in for it.
  if (e.word.empty()) e.word = key_word;
  (void)store_.SetSetting(cache_key, DumpJson(ToJson(e)));
  return Answer(std::move(e));
}

}  // namespace lumaread::account
