#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumaread::desktop {

// 32-bit FNV-1a over the bytes of text.
constexpr uint32_t fnv1a32(std::string_view text) {
  uint32_t hash = 2166136261u;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

inline constexpr std::string_view kDesktopServicePrefix = "main.DesktopService.";

// The id the page uses to call a service method: FNV-1a of "main.DesktopService.<method>".
constexpr uint32_t desktopMethodID(std::string_view method) {
  uint32_t hash = 2166136261u;
  for (std::string_view part : {kDesktopServicePrefix, method}) {
    for (const char c : part) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 16777619u;
    }
  }
  return hash;
}

// Every method the page may call, with the number of arguments it takes.
struct DesktopMethod {
  std::string_view name;
  int argc = 0;
};

inline constexpr auto kDesktopMethods = std::to_array<DesktopMethod>({
    // runtime, library, downloads, vocabulary, tools
    {"GetRuntimeInfo", 0},
    {"OpenLibraryFolder", 0},
    {"ResetLibraryFolder", 0},
    {"OpenVideoFolder", 1},
    {"GetToolchainStatus", 0},
    {"InstallYtDlp", 0},
    {"InstallFFmpeg", 0},
    {"ListVideos", 0},
    {"ListVideosPage", 4},
    {"GetVideo", 1},
    {"RenameVideo", 2},
    {"DeleteVideo", 1},
    {"ListTasks", 0},
    {"EnqueueDownload", 1},
    {"CancelDownload", 1},
    {"DeleteTask", 1},
    {"ClearInactiveTasks", 0},
    {"ResumeInterruptedTasks", 0},
    {"ResumeTask", 1},
    {"ListPlaylist", 1},
    {"GetDownloadSettings", 0},
    {"SetDownloadSettings", 1},
    {"InstallDeno", 0},
    {"ListSystemTools", 0},
    {"GetVocabulary", 0},
    {"SaveVocabulary", 2},  // the second, the base of a merged save, may be left out
    {"GetLibraryWordKeys", 1},
    {"GetLibraryComprehension", 3},
    {"FindWordInLibrary", 3},
    {"FitReviewParameters", 0},
    {"GetReviewParameters", 0},
    {"ResetReviewParameters", 0},
    {"PickAnkiPackage", 0},
    {"ReadAnkiPackageField", 3},
    // subtitle import
    {"ImportVideoSubtitle", 2},
    // windows and pickers
    {"ChooseLibraryFolder", 0},
    {"OpenPlayerWindow", 3},
    {"SetPlayerAspectRatio", 2},
    {"PickLocalVideos", 0},
    {"ImportLocalVideo", 1},
    // speech, translation, tool updates
    {"CheckToolchainUpdates", 1},
    {"GetASRStatus", 0},
    {"SetActiveASRModel", 1},
    {"SetASRMirror", 1},
    {"DownloadASRModel", 1},
    {"CancelASRModelDownload", 1},
    {"DeleteASRModel", 1},
    {"TranscribeVideo", 1},
    {"TranscribeVideoWithOptions", 2},
    {"ListAIProviders", 0},
    {"HasUsableAIProvider", 0},
    {"SaveAIProvider", 1},
    {"TestAIProviderConnection", 1},
    {"FetchAIProviderModels", 1},
    {"TranslateVideoSubtitles", 2},
    // account and dictionaries
    {"SyncVocabulary", 0},
    {"GetAuthSession", 0},
    {"RequestEmailCode", 1},
    {"VerifyEmailCode", 3},
    {"SignInWithGoogle", 0},
    {"CancelGoogleSignIn", 0},
    {"SignOut", 0},
    {"UpdateUserProfile", 2},
    {"GetAccountServer", 0},
    {"SetAccountServer", 1},
    {"SetAccountServerCA", 1},
    {"LookupRemoteDictionary", 2},
    {"SyncDictionaryPackage", 2},
    // application updates
    {"GetAppUpdateState", 0},
    {"CheckAppUpdate", 1},
    {"DownloadAppUpdate", 0},
    {"CancelAppUpdateDownload", 0},
    {"InstallAppUpdate", 0},
    {"SetAutoCheckAppUpdates", 1},
    {"OpenAppUpdateDownloadPage", 0},
    {"RestartAppAfterUpdate", 0},
});

// The method an id names; nullopt for an unknown id.
constexpr std::optional<DesktopMethod> findDesktopMethod(uint32_t id) {
  for (const DesktopMethod& m : kDesktopMethods) {
    if (desktopMethodID(m.name) == id) return m;
  }
  return std::nullopt;
}

}  // namespace lumaread::desktop
