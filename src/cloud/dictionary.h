#pragma once

// Dictionary packages as `make dictionaries` writes them: a folder with
// "service/<language>/" (served to signed-in users) and "store/<language>/"
// (public static files), each holding manifest.json and <version>.json.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace lumaread::cloud {

enum class DictionaryArea { kService, kStore };

// One of the nine dictionary language names.
bool IsDictionaryLanguage(std::string_view language);
// The four languages only the service hands out, behind sign-in.
bool IsServiceDictionaryLanguage(std::string_view language);
// A version that can name a file: letters, digits, ".", "_", "-", no "..".
bool IsSafeDictionaryVersion(std::string_view version);

class DictionaryShelf {
 public:
  explicit DictionaryShelf(std::filesystem::path dir) : dir_(std::move(dir)) {}

  bool configured() const { return !dir_.empty(); }
  // The manifest as published, or nullopt when the language has none there.
  Result<std::optional<Json>> Manifest(DictionaryArea area, std::string_view language) const;
  // The package document's bytes, unchanged (their SHA-256 is in the manifest).
  Result<std::optional<std::string>> Package(DictionaryArea area, std::string_view language,
                                             std::string_view version) const;
  // Meanings of a lower-case word in the current package of the language
  // (either area); nullopt when there is no package or no such word.
  Result<std::optional<std::vector<std::string>>> Lookup(std::string_view language, std::string_view word);

 private:
  std::filesystem::path folder(DictionaryArea area, std::string_view language) const;

  std::filesystem::path dir_;
  // Parsed entries of each language's current package, by version, so a new
  // build is picked up without a restart.
  struct Loaded {
    std::string version;
    std::shared_ptr<const Json> entries;
  };
  std::mutex mu_;
  std::map<std::string, Loaded, std::less<>> loaded_;
};

}  // namespace lumaread::cloud
