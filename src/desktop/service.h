#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "library/records.h"

namespace lumaread::library {
class Store;
}
namespace lumaread::tasks {
class Manager;
}
namespace lumaread::toolchain {
class Manager;
}
namespace lumaread::asr {
class Manager;
}
namespace lumaread::ai {
class Manager;
}
namespace lumaread::account {
class Client;
class Dictionaries;
struct Session;
}
namespace lumaread::updater {
class Manager;
}
namespace lumaread::exports {
class Exporter;
}

namespace lumaread::desktop {

struct RuntimeInfo {
  std::string Version;
  std::string Platform;
  std::string BridgeURL;
  int BridgePort = 0;
  std::string BridgeToken;
  std::string LibraryDir;
  std::string DefaultLibraryDir;  // omitted from JSON when empty
  std::string ManagedBinDir;
};
Json ToJson(const RuntimeInfo& info);

// "linux/amd64" and the like, from the build target.
std::string buildPlatform();

// Window work and native pickers, supplied by the window shell.
struct ServiceCallbacks {
  std::function<Status(const std::string& videoId, bool withSidebar, bool hideMain)> onOpenPlayer;
  std::function<Result<int>()> onPickLocalVideos;
  // Opens the subtitle picker; returns the chosen path, or "" when cancelled.
  std::function<std::string()> pickSubtitleFile;
  // Opens the flashcard-package picker (.apkg, .colpkg); returns the chosen path, or "".
  std::function<std::string()> pickAnkiPackage;
  std::function<Result<std::optional<RuntimeInfo>>()> onChooseLibraryFolder;
  std::function<Status(double width, double height)> onSetPlayerAspect;
  // Starts the system's opener on a folder or URL without waiting.
  std::function<Status(const std::string& target)> openPathInOS;
};

struct ServiceConfig {
  std::string version;
  std::string appDataDir;
  std::string bridgeURL;
  int bridgePort = 0;
  std::string token;
  library::Store* store = nullptr;
  tasks::Manager* tasks = nullptr;
  toolchain::Manager* toolchain = nullptr;
  asr::Manager* asr = nullptr;
  ai::Manager* ai = nullptr;
  account::Client* account = nullptr;
  account::Dictionaries* dictionaries = nullptr;
  updater::Manager* updater = nullptr;
  exports::Exporter* exporter = nullptr;
  ServiceCallbacks callbacks;
};

// The object the front end calls. Each method checks its input, delegates to
// one manager or a shell callback, and announces changes on the task stream.
class DesktopService {
 public:
  explicit DesktopService(ServiceConfig config);

  // Dispatch of one page call by method id (FNV-1a of "main.DesktopService.<name>").
  Result<Json> Call(uint32_t methodID, const Json& args);
  Result<Json> CallByName(std::string_view name, const Json& args);
  bool HasMethod(std::string_view name) const;

  // Methods used directly by the shell.
  RuntimeInfo GetRuntimeInfo();
  // Makes a folder the picker returned the library folder ("" means the user
  // cancelled: nothing changes) and announces the new runtime record.
  Result<std::optional<RuntimeInfo>> UseChosenLibraryFolder(const std::string& chosen);
  Result<std::optional<library::VideoItem>> onImportVideoSubtitle(const std::string& videoId,
                                                                  const std::string& language);
  ServiceCallbacks& callbacks() { return config_.callbacks; }

 private:
  using Method = std::function<Result<Json>(const Json& args)>;
  void registerMethods();
  void registerASRMethods();  // service_asr.cpp
  void registerAIMethods();   // service_ai.cpp
  void registerAccountMethods();  // service_account.cpp
  void registerDictionaryMethods();  // service_dictionary.cpp
  void registerUpdateMethods();  // service_update.cpp
  void registerLearningMethods();  // service_learning.cpp
  void registerExportMethods();  // service_export.cpp
  void registerShadowingMethods();  // service_shadowing.cpp
  void add(std::string_view name, Method m);

  ServiceConfig config_;
  std::map<uint32_t, Method> methods_;
};

// What the page gets in place of the session token: it only needs to know
// that there is a session.
inline constexpr std::string_view kSessionTokenShownToPage = "kept-by-desktop";
// A session as the account methods answer it, without the token.
Json SessionForPage(const account::Session& s);

// Starts xdg-open on the path or URL in the background.
Status openPathWithXdgOpen(const std::string& target);

}  // namespace lumaread::desktop
