#pragma once

// Request limits of the vocabulary sync, shared by the service and its tests.

#include <cstddef>
#include <cstdint>

namespace lumaread::cloud {

inline constexpr size_t kSyncMaxMutations = 20;
inline constexpr size_t kSyncMaxPushBytes = 245760;
inline constexpr size_t kSyncMaxEntryBytes = 12288;
inline constexpr size_t kSyncMaxPullBytes = 4096;
inline constexpr int64_t kSyncPullPageSize = 100;
inline constexpr int64_t kSyncPullMaxPage = 500;
// Rows one pull looks at, the device's own included, before it answers.
inline constexpr int64_t kSyncPullScanLimit = 50000;
// How long a push's answers are kept for retries of the same mutation.
inline constexpr int64_t kSyncMutationKeepMs = int64_t{7} * 24 * 3600 * 1000;

}  // namespace lumaread::cloud
