#pragma once

// Dictionary packages and the remote single-word lookup. Packages come from
// the dictionary service (four languages, for signed-in users) or its static
// store (five languages, no sign-in); each is checked against its manifest's
// size and SHA-256 before it replaces the installed file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/client.h"
#include "core/context.h"
#include "core/error.h"
#include "core/http_client.h"
#include "core/json.h"
#include "library/store.h"

namespace lumaread::account {

struct DictionaryPackageMeta {
  std::string language;
  std::string version;
  int64_t publishedAt = 0;
  int64_t entryCount = 0;
  std::string sha256;
  int64_t lastCheckedAt = 0;  // Unix ms of the last successful check
};

struct DictionarySyncResult {
  bool updated = false;
  bool skipped = false;
  std::optional<DictionaryPackageMeta> meta;
};

struct RemoteDictionaryEntry {
  std::string word;
  std::vector<std::string> meanings;
};

Json ToJson(const DictionaryPackageMeta& m);
Json ToJson(const DictionarySyncResult& r);
Json ToJson(const RemoteDictionaryEntry& e);
// The stored form of dict.pkg.meta.v1:<language>; nullopt when it does not parse.
std::optional<DictionaryPackageMeta> parseDictionaryMeta(std::string_view text);

bool isDictionaryLanguage(std::string_view language);
// englishChinese, englishEnglish, englishJapanese, englishKorean.
bool isServiceDictionaryLanguage(std::string_view language);

inline constexpr int64_t kMaxDictionaryPackageBytes = 52428800;

class Dictionaries {
 public:
  struct Options {
    // Lookup of LUMAREAD_DICT_URL and LUMAREAD_DICT_R2_URL; the process
    // environment when empty.
    std::function<std::optional<std::string>(const char* name)> getenv;
    // The client's limit on every request, and the two of this module.
    std::chrono::milliseconds request_timeout{20000};
    std::chrono::milliseconds manifest_timeout{15000};
    std::chrono::milliseconds package_timeout{60000};
    // Unix ms; the system clock when empty.
    std::function<int64_t()> now;
  };

  // The dictionary service defaults to the account service's address, the
  // store to the dictionary service's "/store".
  Dictionaries(Client& client, library::Store& store, Options options);
  Dictionaries(Client& client, library::Store& store) : Dictionaries(client, store, Options{}) {}

  // LUMAREAD_DICT_URL, else the account server (which the user may change while running).
  std::string dictURL() const;
  // LUMAREAD_DICT_R2_URL, else the dictionary service's "/store".
  std::string storeURL() const;

  Result<DictionarySyncResult> SyncDictionaryPackage(const Context::Ptr& ctx, const std::filesystem::path& appDataDir,
                                                     std::string_view language, bool force);
  // nullopt when the word is not a lookup word, nobody is signed in, the
  // service has no answer or the answer has no meanings.
  Result<std::optional<RemoteDictionaryEntry>> LookupDictionary(const Context::Ptr& ctx, std::string_view word,
                                                                std::string_view language);

 private:
  int64_t now() const;
  // Refuses addresses a bearer token or a manifest may not travel to.
  Status checkURL(const std::string& url) const;

  Client& client_;
  library::Store& store_;
  Options options_;
  std::string dict_url_;
  std::string store_url_;
  http::Client http_;
};

}  // namespace lumaread::account
