/*
 * Works out where application data and videos go from two environment values and an interface
 * language, by building paths and testing which exist; it creates nothing. The configuration
 * folder is settled first, since both the data folder and the user-dirs.dirs lookup hang on it.
 * With a home folder known, the library is then chosen in a fixed order: the folders under Movies,
 * the name in the current language, a name in another language, and last the current name although
 * it does not exist yet.
 */
#include "library/dirs.h"

#include <array>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "core/fs.h"

namespace lumaread::library {

namespace {
constexpr const char* kAppFolder = "Lumaread";
// The default of earlier versions, inside ~/Movies; kept wherever it already exists.
constexpr const char* kEarlierLibraryFolder = "视频.lumaread";

// The order counts: the first entry is the fallback for an unknown locale, and the search for an
// existing folder tries the names from top to bottom. The array size must equal the number of
// rows, because a spare slot would hold an empty name and match the videos folder itself.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kFolderNames = {{
    {"en", "Lumaread Videos"},
    {"zh", "Lumaread 视频"},
    {"zh-Hant", "Lumaread 影片"},
    {"ja", "Lumaread 動画"},
    {"ko", "Lumaread 동영상"},
    {"es", "Vídeos de Lumaread"},
    {"pt", "Vídeos do Lumaread"},
    {"fr", "Vidéos Lumaread"},
    {"vi", "Video Lumaread"},
}};

// An error while looking counts as absent instead of throwing.
bool existsQuietly(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

// The value of one `XDG_VIDEOS_DIR="..."` line: "$HOME/..." or an absolute path; empty otherwise.
std::filesystem::path parseUserDirValue(std::string_view value, const std::filesystem::path& home) {
  // The length test is needed because a lone quote would pass as both the opening and the closing
  // one.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return {};
  std::string v(value.substr(1, value.size() - 2));
  // The file's shell quoting: \" \\ \$ \` stand for the character itself.
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out += v[i];
  }
  if (out == "$HOME" || out.starts_with("$HOME/")) {
    if (home.empty()) return {};
    // Leading slashes must go: joining home with "/A" would discard home and give "/A". So
    // "$HOME//A" becomes home/A.
    std::string rest = out.substr(5);
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    return rest.empty() ? home : home / rest;
  }
  std::filesystem::path p(out);
  return p.is_absolute() ? p : std::filesystem::path();
}
}  // namespace

std::string_view libraryFolderName(std::string_view locale) {
  for (const auto& [code, name] : kFolderNames) {
    if (code == locale) return name;
  }
  return kFolderNames[0].second;
}

std::filesystem::path xdgVideosDir(const std::filesystem::path& config_dir, const std::filesystem::path& home) {
  const std::filesystem::path fallback = home / "Videos";
  auto text = fs::ReadFile(config_dir / "user-dirs.dirs", 64 * 1024);
  if (!text) return fallback;
  std::filesystem::path found;
  size_t start = 0;
  while (start <= text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + start, end - start);
    start = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    constexpr std::string_view kKey = "XDG_VIDEOS_DIR=";
    if (!line.starts_with(kKey)) continue;
    found = parseUserDirValue(line.substr(kKey.size()), home);  // the last line wins, as in the shell
  }
  // A rejected last entry leaves `found` empty too, even after a good earlier one. The paths are
  // compared as text, so links are not resolved.
  if (found.empty() || found.lexically_normal() == home.lexically_normal()) return fallback;
  return found;
}

Result<StorageDirs> resolveStorageDirs(std::string_view xdg_config_home, std::string_view home,
                                       std::string_view locale) {
  std::filesystem::path config;
  if (!xdg_config_home.empty()) {
    config = std::filesystem::path(xdg_config_home);
    // A relative value fails at once, even when home could have supplied a folder.
    if (!config.is_absolute()) return Fail("path in $XDG_CONFIG_HOME is relative");
  } else if (!home.empty()) {
    config = std::filesystem::path(home) / ".config";
  } else {
    return Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  }

  StorageDirs dirs;
  dirs.AppDataDir = config / kAppFolder;
  if (home.empty()) {
    dirs.DefaultLibraryDir = dirs.AppDataDir / kEarlierLibraryFolder;
    return dirs;
  }
  const std::filesystem::path h(home);
  const std::filesystem::path earlier = h / "Movies" / kEarlierLibraryFolder;
  dirs.LegacyLibraryDir = h / "Movies" / kAppFolder;
  if (existsQuietly(earlier) || existsQuietly(*dirs.LegacyLibraryDir)) {
    dirs.DefaultLibraryDir = earlier;
    return dirs;
  }
  const std::filesystem::path videos = xdgVideosDir(config, h);
  dirs.DefaultLibraryDir = videos / std::string(libraryFolderName(locale));
  if (existsQuietly(dirs.DefaultLibraryDir)) return dirs;
  // A folder created under another interface language stays the library.
  for (const auto& entry : kFolderNames) {
    if (existsQuietly(videos / std::string(entry.second))) {
      dirs.DefaultLibraryDir = videos / std::string(entry.second);
      break;
    }
  }
  return dirs;
}

Result<StorageDirs> resolveStorageDirs(std::string_view locale) {
  // An unset variable and an empty one look alike to the resolver.
  auto env = [](const char* name) -> std::string_view {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string_view(v) : std::string_view();
  };
  return resolveStorageDirs(env("XDG_CONFIG_HOME"), env("HOME"), locale);
}

}  // namespace lumaread::library
