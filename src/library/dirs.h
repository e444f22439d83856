#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.h"

namespace lumaread::library {

struct StorageDirs {
  std::filesystem::path AppDataDir;         // database, tools, models, packages, installers
  std::filesystem::path DefaultLibraryDir;  // where videos go unless the user picks another folder
  std::optional<std::filesystem::path> LegacyLibraryDir;  // only when the home folder is known
};

// Computes the folders from the environment: the configuration folder is
// $XDG_CONFIG_HOME (absolute) or ~/.config. Fails when neither is usable.
//
// The default library folder is a folder named in the interface `locale` ("en", "zh", ...)
// inside the user's XDG videos folder (~/Videos when user-dirs.dirs names none). A library
// folder that already exists keeps being the default, so nothing is moved: the earlier default
// ~/Movies/视频.lumaread (also when the legacy ~/Movies/Lumaread is still to be moved there) or
// the folder under another locale's name.
Result<StorageDirs> resolveStorageDirs(std::string_view xdg_config_home, std::string_view home,
                                       std::string_view locale = "en");

// The same with the process environment.
Result<StorageDirs> resolveStorageDirs(std::string_view locale = "en");

// The user's videos folder: XDG_VIDEOS_DIR of `config_dir`/user-dirs.dirs (what
// `xdg-user-dir VIDEOS` prints), else `home`/Videos. An entry that is the home folder itself
// means the folder is switched off, and gives the fallback too.
std::filesystem::path xdgVideosDir(const std::filesystem::path& config_dir, const std::filesystem::path& home);

// The library folder's name in an interface locale; English for any other value.
std::string_view libraryFolderName(std::string_view locale);

}  // namespace lumaread::library
