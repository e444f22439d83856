#pragma once

// Dictionary packages in the folder layout of `make dictionaries`, for tests
// of the service and of the desktop client.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/json.h"

namespace lumaread::testing {

struct PublishedPackage {
  Json manifest;     // as written to manifest.json
  std::string document;  // the package document's bytes
};

// Writes <dir>/<service|store>/<language>/<version>.json and a manifest.json
// that describes it; returns both. `entries` is the headword -> meanings map.
PublishedPackage PublishPackage(const std::filesystem::path& dir, const std::string& language,
                                const std::string& version, int64_t publishedAt, const Json& entries);

// Replaces the manifest of a published language (to describe a wrong size,
// digest or version).
void WriteManifest(const std::filesystem::path& dir, const std::string& language, const Json& manifest);

}  // namespace lumaread::testing
