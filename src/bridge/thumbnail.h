#pragma once

// Covers at the size a card shows them: a JPEG decoded at a reduced scale
// (libjpeg scales in the transform, so the full picture is never expanded)
// and kept beside the cover, so a screen of cards decodes small pictures.

#include <optional>
#include <string>
#include <string_view>

namespace lumaread::bridge {

// The cached widths; a request rounds up to one of them (at most the last).
int ThumbnailWidth(int requested);

// "cover.w320.jpg" beside "cover.jpg".
std::string ThumbnailPath(std::string_view cover_path, int width);

// JPEG bytes of jpeg scaled by the smallest n/8 that keeps it at least width
// pixels wide; nullopt when the bytes are no JPEG this can read or the
// picture is not wider than about width already.
std::optional<std::string> ScaleJpeg(std::string_view jpeg, int width);

}  // namespace lumaread::bridge
