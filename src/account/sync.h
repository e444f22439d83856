#pragma once

// Pieces of the vocabulary sync (sync.cpp), exposed for tests.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace lumaread::library {
class Store;
}

namespace lumaread::account {

// SHA-256 of an entry's text exactly as stored, 64 lower-case hex characters.
std::string hashPayload(std::string_view text);
// The entry's "status" field; "" when missing or unreadable.
std::string extractStatus(std::string_view entry);
// sync.deviceId.v1, created (a random UUID) when missing or not a UUID.
Result<std::string> getOrCreateDeviceID(library::Store& store);
// The leading mutations that form the next push request: at most 20, while
// the request stays within 245760 bytes; *taken counts the mutations used up
// (one that can never fit is skipped).
std::vector<Json> buildPushBatch(const std::string& deviceId, std::span<const Json> mutations, size_t* taken);

}  // namespace lumaread::account
