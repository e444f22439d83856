#pragma once

// A strict, allocation-light JSON scanner for the vocabulary: it validates
// text and finds value boundaries without building a document, so whole
// vocabularies pass through without being re-encoded.

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumaread::library::jsonscan {

// The exact text of each element of a JSON array (surrounding white space
// excluded). Fails (nullopt) when text is not one valid JSON array.
std::optional<std::vector<std::string_view>> SplitArray(std::string_view text, std::string* error);

// Appends value (one valid JSON value) with insignificant white space
// removed. Returns false, appending nothing, when value is not valid JSON.
bool AppendCompact(std::string_view value, std::string& out);

// Raw texts of the members of a JSON object, by key (the last of duplicate
// keys wins). Fails when value is not a valid object.
struct Member {
  std::string_view key;    // decoded key text (views into storage or the input)
  std::string_view value;  // raw value text
};
bool ObjectMembers(std::string_view value, std::vector<Member>& members, std::deque<std::string>& storage);

// Decodes a JSON string token (with its quotes). nullopt when it is not one.
std::optional<std::string> DecodeString(std::string_view token);

// Valid JSON text with every character past ASCII written as a \u escape (a
// pair past U+FFFF; a broken UTF-8 sequence as U+FFFD). Such characters can
// only sit in strings, so the JSON reads the same.
std::string ToAscii(std::string_view json);

}  // namespace lumaread::library::jsonscan
