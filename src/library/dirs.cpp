/*
 * Derives the application-data and library folders from two environment values. The overload with
 * arguments holds all the rules; the one without only reads the process environment and passes it
 * on.
 */
#include "library/dirs.h"

#include <cstdlib>

namespace lumaread::library {

namespace {
constexpr const char* kAppFolder = "Lumaread";
constexpr const char* kLibraryFolder = "视频.lumaread";
}  // namespace

Result<StorageDirs> resolveStorageDirs(std::string_view xdg_config_home, std::string_view home) {
  std::filesystem::path config;
  if (!xdg_config_home.empty()) {
    config = std::filesystem::path(xdg_config_home);
    // A relative value fails even when home is known; there is no fallback to ~/.config.
    if (!config.is_absolute()) return Fail("path in $XDG_CONFIG_HOME is relative");
  } else if (!home.empty()) {
    config = std::filesystem::path(home) / ".config";
  } else {
    return Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  }

  StorageDirs dirs;
  dirs.AppDataDir = config / kAppFolder;
  if (!home.empty()) {
    std::filesystem::path h(home);
    dirs.DefaultLibraryDir = h / "Movies" / kLibraryFolder;
    dirs.LegacyLibraryDir = h / "Movies" / kAppFolder;
  } else {
    dirs.DefaultLibraryDir = dirs.AppDataDir / kLibraryFolder;
  }
  return dirs;
}

Result<StorageDirs> resolveStorageDirs() {
  auto env = [](const char* name) -> std::string_view {
    const char* v = std::getenv(name);
    // An unset variable becomes an empty view, so both cases take the same branch above.
    return v != nullptr ? std::string_view(v) : std::string_view();
  };
  return resolveStorageDirs(env("XDG_CONFIG_HOME"), env("HOME"));
}

}  // namespace lumaread::library
