#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace lumaread::desktop {

// Messages of the subtitle import, shown to the user as they are.
inline constexpr std::string_view kImportVideoNotFound = "未找到该本地视频";
inline constexpr std::string_view kImportFolderMissing = "视频目录不存在";
inline constexpr std::string_view kImportReadFailed = "读取字幕文件失败（请确认文件为 UTF-8 编码）";
inline constexpr std::string_view kImportInvalidSubtitle =
    "字幕文件格式无效或内容为空（仅支持标准 .srt / .vtt）";
inline constexpr std::string_view kImportSaveFailed = "保存字幕文件失败";

// The dialog's one filter.
inline constexpr std::string_view kSubtitleFilterName = "Subtitle";
inline constexpr std::string_view kSubtitleFilterPattern = "*.srt;*.vtt";

// Converts SRT or WebVTT text into clean SRT: cues renumbered from 1, times as
// "HH:MM:SS,mmm", header/NOTE/STYLE blocks, cue identifiers and cue settings
// dropped, text kept as written. Fails when no cue survives.
Result<std::string> normalizeSubtitleToSRT(std::string_view text);

// "00:01.5" -> "00:00:01,500"; nullopt when the text is not a time stamp.
std::optional<std::string> normalizeVTTTime(std::string_view text);

// "en", "ja", "ko" or "zh": from a language token in the file name, else from
// the scripts used in the first 12,000 characters of the text.
std::string detectImportedSubtitleLanguage(std::string_view fileName, std::string_view text);

// The language the import stores: the user's choice when it is one of the
// four, otherwise detection.
std::string chooseImportedSubtitleLanguage(std::string_view requested, std::string_view fileName,
                                           std::string_view srtText);

// "video.<language>.srt".
std::string importedSubtitleFileName(std::string_view language);

// The video's tracks without any whose file name equals the new track's
// (ignoring ASCII case), followed by the new track. Works on any track type
// with a FileName string member.
bool equalFoldAscii(std::string_view a, std::string_view b);

template <typename Track>
std::vector<Track> replaceSubtitleTrack(const std::vector<Track>& tracks, Track added) {
  std::vector<Track> out;
  out.reserve(tracks.size() + 1);
  for (const Track& t : tracks) {
    if (!equalFoldAscii(t.FileName, added.FileName)) out.push_back(t);
  }
  out.push_back(std::move(added));
  return out;
}

}  // namespace lumaread::desktop
