#pragma once

// Two versions of one vocabulary entry made into one that keeps both: the
// rule the service applies when a push meets a version it did not start from,
// and the one the desktop client applies when it holds both versions itself.
// Built as its own library (core only), so the service and the client share
// the rule and nothing else.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace lumaread::vocabmerge {

// The review history the entry format keeps.
inline constexpr size_t kMaxReviewHistory = 50;

// The latest moment the learner touched the entry (save, status change or
// review), in Unix ms; 0 when the entry carries no time.
int64_t LastActivity(const Json& entry);

// Both versions united (they must name the same word): review histories
// merged without duplicates (same time and rating) in time order, cut to the
// last 50; the review state of the side reviewed last; meanings united; the
// status and other fields of the side seen last. The result does not depend
// on the order of the two and merging a version into its own descendant
// gives the descendant unchanged.
Json Merge(const Json& a, const Json& b);

// Merge over entry texts. When the result equals one side that side's exact
// text comes back (so its hash holds); nullopt when either is unreadable.
std::optional<std::string> MergeTexts(const std::string& a, const std::string& b);

// Whether a deletion made at deleted_at_ms gives way to this entry: a review
// or save after the deletion keeps the word.
bool KeepsAgainstDelete(const Json& entry, int64_t deleted_at_ms);

}  // namespace lumaread::vocabmerge
