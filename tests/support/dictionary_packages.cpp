/*
 * Writes dictionary packages to disk for tests. PublishPackage stores the document first and then
 * a manifest computed from it, through WriteManifest, which a test can also call alone to put a
 * different manifest beside the same document.
 */
#include "tests/support/dictionary_packages.h"

#include "cloud/dictionary.h"
#include "core/crypto.h"
#include "core/fs.h"

namespace lumaread::testing {
namespace {

// The service's own language check picks the branch, so tests and service agree on where a
// language belongs.
std::filesystem::path Folder(const std::filesystem::path& dir, const std::string& language) {
  return dir / (cloud::IsServiceDictionaryLanguage(language) ? "service" : "store") / language;
}

}  // namespace

PublishedPackage PublishPackage(const std::filesystem::path& dir, const std::string& language,
                                const std::string& version, int64_t publishedAt, const Json& entries) {
  PublishedPackage p;
  Json doc = Json::object();
  doc["language"] = language;
  doc["version"] = version;
  doc["entries"] = entries;
  // Serialised once: the same bytes are written, counted and hashed, so the manifest's size and
  // digest match the file.
  p.document = DumpJson(doc);
  (void)fs::MakeDirs(Folder(dir, language));
  (void)fs::WriteFileAtomic(Folder(dir, language) / (version + ".json"), p.document, 0644);
  p.manifest = Json{{"schemaVersion", 1},
                    {"language", language},
                    {"version", version},
                    {"publishedAt", publishedAt},
                    {"entryCount", entries.size()},
                    {"byteLength", p.document.size()},
                    {"sha256", crypto::Sha256Hex(p.document)}};
  WriteManifest(dir, language, p.manifest);
  return p;
}

// The manifest is written as given, without comparing it to the document.
void WriteManifest(const std::filesystem::path& dir, const std::string& language, const Json& manifest) {
  (void)fs::MakeDirs(Folder(dir, language));
  (void)fs::WriteFileAtomic(Folder(dir, language) / "manifest.json", DumpJson(manifest), 0644);
}

}  // namespace lumaread::testing
