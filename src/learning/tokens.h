#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumaread::learning {

// The vocabulary keys of the words of one line of cue text, in order: Latin-script letters
// joined by inner apostrophes or hyphens, lower-cased and NFKC-normalised, exactly as the
// page's subtitle tokeniser keys them (frontend/src/lib/subtitles.ts, lib/wordKey.ts), so the
// library's figures and the player's agree. Letters glued to digits ("2nd", "mp3") are no word.
std::vector<std::string> WordKeys(std::string_view text);

// The page's cleanCueText: override groups, tags and common entities removed, white space
// collapsed to single spaces, trimmed.
std::string CleanCueText(std::string_view text);

}  // namespace lumaread::learning
