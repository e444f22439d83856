// Dictionary packages and the single-word lookup: the manifests and package
// documents of the four service languages behind sign-in, the five store
// languages as public static files under /store/, and POST /v1/lookup.

#include "cloud/dictionary.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "cloud/service.h"
#include "core/fs.h"
#include "core/log.h"

namespace lumaread::cloud {
namespace {

// These names double as folder names, so a language has to pass this list before it becomes part
// of a path. The first four are repeated in IsServiceDictionaryLanguage, and the two lists must
// agree.
constexpr std::array<std::string_view, 9> kLanguages = {
    "englishChinese", "englishEnglish",  "englishJapanese",   "englishKorean",     "englishTraditionalChinese",
    "englishSpanish", "englishFrench",   "englishPortuguese", "englishVietnamese",
};
constexpr int64_t kMaxManifestBytes = 64 * 1024;
// 50 MiB, that is 50 * 1024 * 1024 bytes.
constexpr int64_t kMaxPackageBytes = 52428800;
constexpr size_t kMaxWordBytes = 128;

// Works byte by byte: for "  Apple\n" b is 2 and e is 6, so five bytes are kept and lowered to
// "apple". Text of nothing but blanks gives an empty string.
std::string TrimLower(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  std::string out(s.substr(b, e - b + 1));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Hides the error type of the same name within this file, which is why Internal spells out
// lumaread::Error.
ApiReply Error(int status, const char* code) {
  ApiReply r;
  r.status = status;
  r.body["error"] = code;
  return r;
}

// The detail goes to the log only; the client gets a generic code, so file paths do not leak into
// answers.
ApiReply Internal(const lumaread::Error& e) {
  log::Warnf("dictionaries: {}", e.message());
  return Error(500, "internal_error");
}

// Passes the bytes on without parsing them, since writing the JSON anew could change them and
// break a comparison with the manifest's hash.
ApiReply Raw(std::string bytes) {
  ApiReply r;
  r.raw = std::move(bytes);
  return r;
}

}  // namespace

bool IsDictionaryLanguage(std::string_view language) {
  return std::find(kLanguages.begin(), kLanguages.end(), language) != kLanguages.end();
}

bool IsServiceDictionaryLanguage(std::string_view language) {
  return language == "englishChinese" || language == "englishEnglish" || language == "englishJapanese" ||
         language == "englishKorean";
}

// Neither slash nor backslash is in the permitted set, so the version stays a single file name:
// "1.2_b-3" passes, "a/b" and "1..2" do not. The empty string is refused too, which covers a
// manifest without a version.
bool IsSafeDictionaryVersion(std::string_view version) {
  if (version.empty() || version.size() > 100 || version.find("..") != std::string_view::npos) return false;
  // Taking the character as unsigned char keeps isalnum defined for bytes above 127.
  return std::all_of(version.begin(), version.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '_' || c == '-';
  });
}

// Checks nothing itself; Manifest and Package test the language before they call it.
std::filesystem::path DictionaryShelf::folder(DictionaryArea area, std::string_view language) const {
  return dir_ / (area == DictionaryArea::kService ? "service" : "store") / std::string(language);
}

// Has three outcomes: an error for a file that cannot be read or parsed, nullopt for an unknown
// language or absent file, and otherwise the document. The routes turn these into 500, 404 and
// 200.
Result<std::optional<Json>> DictionaryShelf::Manifest(DictionaryArea area, std::string_view language) const {
  if (!configured() || !IsDictionaryLanguage(language)) return std::optional<Json>();
  auto path = folder(area, language) / "manifest.json";
  if (!fs::Exists(path)) return std::optional<Json>();
  auto text = fs::ReadFile(path, kMaxManifestBytes);
  if (!text) return Fail(text.error());
  auto parsed = ParseJson(*text);
  if (!parsed || !parsed->is_object()) return Failf("manifest {}: not a JSON object", path.string());
  return std::optional<Json>(std::move(*parsed));
}

Result<std::optional<std::string>> DictionaryShelf::Package(DictionaryArea area, std::string_view language,
                                                            std::string_view version) const {
  // The version may come straight from a request path, so it is tested before it becomes a file
  // name.
  if (!configured() || !IsDictionaryLanguage(language) || !IsSafeDictionaryVersion(version)) {
    return std::optional<std::string>();
  }
  auto path = folder(area, language) / (std::string(version) + ".json");
  if (!fs::Exists(path)) return std::optional<std::string>();
  auto bytes = fs::ReadFile(path, kMaxPackageBytes);
  if (!bytes) return Fail(bytes.error());
  return std::optional<std::string>(std::move(*bytes));
}

// Tries the service area first, then the store, and stops at the first one that yields entries.
// The manifest is read again on each call, while the large package is parsed only when its version
// differs from the cached one.
Result<std::optional<std::vector<std::string>>> DictionaryShelf::Lookup(std::string_view language,
                                                                        std::string_view word) {
  using Answer = std::optional<std::vector<std::string>>;
  std::shared_ptr<const Json> entries;
  for (auto area : {DictionaryArea::kService, DictionaryArea::kStore}) {
    auto manifest = Manifest(area, language);
    if (!manifest) return Fail(manifest.error());
    if (!*manifest) continue;
    std::string version = (*manifest)->value("version", "");
    {
      // The lock covers only the map access, not the reading and parsing below, so a slow load
      // does not hold up other lookups. Two threads may then load the same version at once; the
      // later one just replaces equal entries.
      std::lock_guard lock(mu_);
      auto it = loaded_.find(language);
      if (it != loaded_.end() && it->second.version == version) entries = it->second.entries;
    }
    if (!entries) {
      auto bytes = Package(area, language, version);
      if (!bytes) return Fail(bytes.error());
      // A manifest whose package file is absent counts as no dictionary in this area, so the next
      // area gets its turn.
      if (!*bytes) continue;
      auto doc = ParseJson(**bytes);
      if (!doc || !doc->is_object() || !doc->contains("entries") || !(*doc)["entries"].is_object()) {
        return Failf("package {} {}: no entries object", language, version);
      }
      // Only the entries are kept. They are const and shared, so a lookup can go on reading them
      // without the lock even after another thread has replaced the cached version.
      entries = std::make_shared<const Json>(std::move((*doc)["entries"]));
      std::lock_guard lock(mu_);
      loaded_[std::string(language)] = {version, entries};
    }
    break;
  }
  if (!entries) return Answer();
  // The match is exact, so the caller must pass the word already trimmed and in lower case.
  auto it = entries->find(std::string(word));
  if (it == entries->end() || !it->is_array()) return Answer();
  std::vector<std::string> meanings;
  for (const auto& m : *it) {
    // Items that are empty or not strings are dropped; a word left with no meanings is reported as
    // not found.
    if (m.is_string() && !m.get<std::string>().empty()) meanings.push_back(m.get<std::string>());
  }
  if (meanings.empty()) return Answer();
  return Answer(std::move(meanings));
}

// GET  /v1/dictionaries/manifest?language=L   bearer
// GET  /v1/dictionaries/L/VERSION             bearer
// GET  /store/L/manifest.json                 none (store languages only)
// GET  /store/L/VERSION.json                  none (store languages only)
// POST /v1/lookup {word, language}            bearer
ApiReply Service::DictionaryRoute(const ApiRequest& req) {
  DictionaryShelf& shelf = *dictionaries_;
  constexpr std::string_view kStore = "/store/";
  if (req.path.starts_with(kStore)) {
    if (req.method != "GET") return Error(405, "method_not_allowed");
    std::string_view rest = std::string_view(req.path).substr(kStore.size());
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return Error(404, "not_found");
    std::string_view language = rest.substr(0, slash), file = rest.substr(slash + 1);
    // The service languages are never public.
    if (!IsDictionaryLanguage(language) || IsServiceDictionaryLanguage(language)) return Error(404, "not_found");
    if (file == "manifest.json") {
      auto m = shelf.Manifest(DictionaryArea::kStore, language);
      if (!m) return Internal(m.error());
      if (!*m) return Error(404, "not_found");
      ApiReply r;
      r.body = std::move(**m);
      return r;
    }
    if (!file.ends_with(".json")) return Error(404, "not_found");
    // Cuts the five characters of ".json": "/store/englishFrench/v1.json" gives the file "v1.json"
    // and the version "v1". Package checks that version, so a further slash ends in 404.
    auto pkg = shelf.Package(DictionaryArea::kStore, language, file.substr(0, file.size() - 5));
    if (!pkg) return Internal(pkg.error());
    if (!*pkg) return Error(404, "not_found");
    return Raw(std::move(**pkg));
  }

  if (req.path == "/v1/lookup") {
    if (req.method != "POST") return Error(405, "method_not_allowed");
    // Two layers: a failed check is a server error and gives 500, while a check that finds no user
    // gives 401.
    auto user = BearerUser(req);
    if (!user) return Internal(user.error());
    if (!*user) return Error(401, "unauthorized");
    auto body = ParseJson(req.body);
    if (!body || !body->is_object()) return Error(400, "invalid_request");
    // A missing key and a value of another type both become an empty string, which the test below
    // answers with 400.
    auto text = [&](const char* key) {
      auto it = body->find(key);
      return it != body->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string word = TrimLower(text("word"));
    std::string language = text("language");
    // The limit counts bytes after trimming, so words in non-Latin scripts reach it with fewer
    // characters.
    if (word.empty() || word.size() > kMaxWordBytes || !IsDictionaryLanguage(language)) {
      return Error(400, "invalid_request");
    }
    auto meanings = shelf.Lookup(language, word);
    if (!meanings) return Internal(meanings.error());
    if (!*meanings) return Error(404, "not_found");
    ApiReply r;
    r.body["word"] = word;
    r.body["meanings"] = **meanings;
    return r;
  }

  // /v1/dictionaries/...
  if (req.method != "GET") return Error(405, "method_not_allowed");
  auto user = BearerUser(req);
  if (!user) return Internal(user.error());
  if (!*user) return Error(401, "unauthorized");
  // The prefix is cut by length without a test, so the dispatcher must send only paths that begin
  // with it.
  std::string_view rest = std::string_view(req.path).substr(std::string_view("/v1/dictionaries/").size());
  if (rest == "manifest") {
    auto it = req.query.find("language");
    std::string language = it == req.query.end() ? "" : it->second;
    if (!IsDictionaryLanguage(language)) return Error(400, "invalid_request");
    // Signed-in users can fetch store languages here as well, so the area follows from the
    // language.
    auto area = IsServiceDictionaryLanguage(language) ? DictionaryArea::kService : DictionaryArea::kStore;
    auto m = shelf.Manifest(area, language);
    if (!m) return Internal(m.error());
    if (!*m) return Error(404, "not_found");
    ApiReply r;
    r.body = std::move(**m);
    return r;
  }
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return Error(404, "not_found");
  std::string_view language = rest.substr(0, slash), version = rest.substr(slash + 1);
  // An unknown language in the path is a missing resource, 404; as a query parameter above it is a
  // bad request, 400.
  if (!IsDictionaryLanguage(language)) return Error(404, "not_found");
  auto area = IsServiceDictionaryLanguage(language) ? DictionaryArea::kService : DictionaryArea::kStore;
  auto pkg = shelf.Package(area, language, version);
  if (!pkg) return Internal(pkg.error());
  if (!*pkg) return Error(404, "not_found");
  return Raw(std::move(**pkg));
}

}  // namespace lumaread::cloud
