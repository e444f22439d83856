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
Result<StorageDirs> resolveStorageDirs(std::string_view xdg_config_home, std::string_view home);

// The same with the process environment.
Result<StorageDirs> resolveStorageDirs();

}  // namespace lumaread::library
