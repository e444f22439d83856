/*
 * Answers the front end's calls. At construction each method name is hashed to a 32-bit id and
 * stored with its handler; a later call finds the handler by id and gives it a JSON array of
 * arguments. Handlers check those arguments, pass the work to the store, the task manager, the
 * toolchain manager or a shell callback, and turn the outcome into JSON or an error. Changes to
 * videos, vocabulary, tools and the library folder are broadcast through the task manager. The
 * store and the task manager must be set before construction and outlive the service, while the
 * toolchain manager may be null.
 */
#include "subtitles/encoding.h"
#include "subtitles/subtitles.h"
#include "desktop/service.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/event_hub.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/process.h"
#include "core/text.h"
#include "desktop/method_args.h"
#include "desktop/method_id.h"
#include "desktop/subtitle_import.h"
#include "library/json_scan.h"
#include "library/store.h"
#include "tasks/ids.h"
#include "tasks/manager.h"
#include "toolchain/manager.h"

extern char** environ;

namespace lumaread::desktop {

namespace {

// A vocabulary list as the page receives it: all ASCII, so that the page's
// engine keeps its copies of tens of megabytes at one byte a character (one
// character past ASCII would make each copy two bytes a character).
Json AnswerText(std::string_view json) { return library::jsonscan::ToAscii(json); }

// Reads argument i of a call; wrong or missing types fail the whole call.
struct Args {
  // Borrowed, not copied: an Args must not outlive the array it was made from.
  const Json& a;
  // Stays false once a read has failed, so a handler can read several arguments and test this once
  // before using them.
  bool ok = true;

  // An explicit null reads as "", but a missing argument fails the call. Callers with an optional
  // text argument have to test the array's size first.
  std::string Str(size_t i) {
    if (i < a.size() && a[i].is_string()) return a[i].get<std::string>();
    if (i < a.size() && a[i].is_null()) return "";
    ok = false;
    return "";
  }
  // Missing and null both read as false without failing, so flags at the end of a call may be left
  // out. Other types fail: 1 or "true" is not accepted.
  bool Bool(size_t i) {
    if (i < a.size() && a[i].is_boolean()) return a[i].get<bool>();
    if (i >= a.size() || a[i].is_null()) return false;
    ok = false;
    return false;
  }
  // Stricter than Bool: a missing or null number fails. The 0 returned then is a filler, so ok has
  // to be tested before the value is used.
  double Num(size_t i) {
    if (i < a.size() && a[i].is_number()) return a[i].get<double>();
    ok = false;
    return 0;
  }
};

// A guarded video id as argument i of a call.
Result<std::string> videoIDArg(Args& args, size_t i) {
  // ok covers earlier reads on the same Args too, so a bad argument read before this one also ends
  // here as invalid arguments, before the id is checked.
  std::string raw = args.Str(i);
  if (!args.ok) return InvalidArguments();
  return GuardVideoID(raw);
}

// Works for record types that have a library::ToJson overload.
template <typename T>
Json ListToJson(const std::vector<T>& items) {
  // Starting from an array makes an empty list come out as [] and not as null.
  Json out = Json::array();
  for (const auto& item : items) out.push_back(library::ToJson(item));
  return out;
}

}  // namespace

// The macros describe the build target, not the machine it runs on: a 32-bit x86 build on a 64-bit
// kernel still reports "linux/386".
std::string buildPlatform() {
#if defined(__x86_64__)
  const char* arch = "amd64";
#elif defined(__aarch64__)
  const char* arch = "arm64";
#elif defined(__i386__)
  const char* arch = "386";
#else
  const char* arch = "unknown";
#endif
  return std::string("linux/") + arch;
}

// The keys are what the receivers of this record read, so renaming one here breaks them even
// though the C++ fields keep their names.
Json ToJson(const RuntimeInfo& info) {
  Json j = Json::object();
  j["version"] = info.Version;
  j["platform"] = info.Platform;
  j["bridgeUrl"] = info.BridgeURL;
  j["bridgePort"] = info.BridgePort;
  j["bridgeToken"] = info.BridgeToken;
  j["libraryDir"] = info.LibraryDir;
  json::SetIfNotEmpty(j, "defaultLibraryDir", info.DefaultLibraryDir);
  j["managedBinDir"] = info.ManagedBinDir;
  return j;
}

Status openPathWithXdgOpen(const std::string& target) { return proc::OpenWithXdgOpen(target); }

// The config is moved into config_ first because registration reads it and the handlers keep
// references into it and to this object. The service must therefore stay at one address: handlers
// in a copy or a moved-to object would still refer to the old one.
DesktopService::DesktopService(ServiceConfig config) : config_(std::move(config)) {
  // Filled in before registration so that the folder handlers can call it untested; calling an
  // empty std::function would throw. The other callbacks have no default and are tested where they
  // are used.
  if (!config_.callbacks.openPathInOS) config_.callbacks.openPathInOS = openPathWithXdgOpen;
  registerMethods();
  registerASRMethods();
  registerAIMethods();
  registerAccountMethods();
  registerDictionaryMethods();
  registerUpdateMethods();
  registerLearningMethods();
  registerExportMethods();
  registerShadowingMethods();
}

// Assignment replaces an existing entry, so with a repeated name, or two names that hash to the
// same id, the handler added last wins.
void DesktopService::add(std::string_view name, Method m) { methods_[desktopMethodID(name)] = std::move(m); }

bool DesktopService::HasMethod(std::string_view name) const { return methods_.contains(desktopMethodID(name)); }

// The id is looked up before the arguments are examined, so an unknown method is reported as such
// whatever was passed. The handler then runs on the caller's thread, and its result is returned
// unchanged.
Result<Json> DesktopService::Call(uint32_t methodID, const Json& args) {
  auto it = methods_.find(methodID);
  if (it == methods_.end()) return Fail("unknown method");
  // Handlers index their arguments by position and rely on this check. A call without arguments
  // has to pass [], since null is refused.
  if (!args.is_array()) return InvalidArguments();
  return it->second(args);
}

Result<Json> DesktopService::CallByName(std::string_view name, const Json& args) {
  return Call(desktopMethodID(name), args);
}

// The folders are read from the store on every call, so a record taken after a folder change shows
// the new one. Version and bridge values come straight from the config.
RuntimeInfo DesktopService::GetRuntimeInfo() {
  RuntimeInfo info;
  info.Version = config_.version;
  info.Platform = buildPlatform();
  info.BridgeURL = config_.bridgeURL;
  info.BridgePort = config_.bridgePort;
  info.BridgeToken = config_.token;
  info.LibraryDir = config_.store->LibraryDir().string();
  info.DefaultLibraryDir = config_.store->DefaultLibraryDir().string();
  info.ManagedBinDir = config_.toolchain != nullptr ? config_.toolchain->ManagedBinDir() : "";
  return info;
}

Result<std::optional<RuntimeInfo>> DesktopService::UseChosenLibraryFolder(const std::string& chosen) {
  std::string dir = TrimAscii(chosen);
  if (dir.empty()) return std::optional<RuntimeInfo>();
  // A refused folder returns here, before the broadcast. The record below is built after the
  // change so that it carries the new folder.
  LR_TRY(config_.store->SetLibraryDir(dir));
  RuntimeInfo info = GetRuntimeInfo();
  config_.tasks->Broadcast(tasks::kEventLibraryUpdated, ToJson(info));
  return std::optional<RuntimeInfo>(info);
}

// Looks up the video, asks for a file, converts it to SRT, writes it into the video's folder, then
// saves the record and announces it. An empty optional means that no file was chosen, which
// callers must keep apart from an error.
Result<std::optional<library::VideoItem>> DesktopService::onImportVideoSubtitle(const std::string& videoId,
                                                                               const std::string& language) {
  auto video = config_.store->GetVideo(videoId);
  if (!video) return Fail(video.error());
  // Two layers: the outer result is a failed lookup, the inner optional a video that does not
  // exist.
  if (!video->has_value()) return Fail("未找到该本地视频");
  library::VideoItem item = **video;
  // Tested before the picker opens, so the user is not asked for a file that would have nowhere to
  // go.
  if (TrimAscii(item.FolderPath).empty()) return Fail("视频目录不存在");
  // Without a picker the choice is "", which is handled below like a cancelled one.
  std::string chosen = config_.callbacks.pickSubtitleFile ? config_.callbacks.pickSubtitleFile() : "";
  chosen = TrimAscii(chosen);
  if (chosen.empty()) return std::optional<library::VideoItem>();
  auto bytes = fs::ReadFile(chosen);
  if (!bytes) return Wrap("读取字幕文件失败（请确认文件为 UTF-8 编码）", bytes.error());
  // Any encoding the detector recognises is read; only an undecodable file gets the
  // UTF-8 hint.
  auto decoded = subtitles::DecodeText(*bytes);
  if (!decoded) return Wrap("读取字幕文件失败（请确认文件为 UTF-8 编码）", decoded.error());
  auto converted = subtitles::ConvertToSRT(decoded->text);
  // The converter's own error is dropped in favour of one fixed message for the user.
  if (!converted) return Fail(std::string(kImportInvalidSubtitle));
  // Points into converted, which has to stay alive until the file is written.
  const std::string* srt = &converted->srt;
  // The choice draws on three hints: the language the caller passed, the chosen file's name
  // without its folder, and the converted text.
  std::string lang =
      chooseImportedSubtitleLanguage(language, std::filesystem::path(chosen).filename().string(), *srt);
  library::SubtitleTrack track;
  track.Language = lang;
  // The name is made from the language, not from the chosen file, so importing again in the same
  // language writes over the earlier track's file.
  track.FileName = importedSubtitleFileName(lang);
  track.Path = (std::filesystem::path(item.FolderPath) / track.FileName).string();
  track.Format = "srt";
  track.Imported = true;
  // Written before the record is saved, so a failed write returns with the stored record
  // unchanged.
  if (auto st = fs::WriteFileAtomic(track.Path, *srt, 0644); !st) return Wrap("保存字幕文件失败", st.error());
  // Rolling captions keep their word timings beside the track; an older file of
  // that name would belong to the replaced track.
  const std::filesystem::path words =
      std::filesystem::path(item.FolderPath) / subtitles::WordsFileName(track.FileName);
  // A failed write of the timings is ignored: the track itself is already on disk and the import
  // goes on without them.
  if (!converted->words_json.empty()) {
    (void)fs::WriteFileAtomic(words, converted->words_json, 0644);
  } else {
    // With an error_code, remove reports filesystem errors instead of throwing, and a file that is
    // not there is no error at all.
    std::error_code ec;
    std::filesystem::remove(words, ec);
  }
  item.Subtitles = replaceSubtitleTrack(item.Subtitles, track);
  // From here on the record the store returns is used, not the local item, so the broadcast and
  // the caller see what was saved.
  auto saved = config_.store->UpsertVideo(item);
  if (!saved) return Fail(saved.error());
  config_.tasks->Broadcast(tasks::kEventVideoUpdated, library::ToJson(*saved));
  return std::optional<library::VideoItem>(*saved);
}

// The handlers outlive this function, so what they capture by reference must belong to the service
// or to a manager, not to this scope. Small local helpers such as bg and publishStatus are
// captured by copy for that reason.
void DesktopService::registerMethods() {
  library::Store& store = *config_.store;
  tasks::Manager& tasks = *config_.tasks;
  // Kept as a pointer because it may be null; each handler that needs the tools tests it first.
  toolchain::Manager* tools = config_.toolchain;
  // Refers to the service's own callbacks, which callbacks() also exposes, so a callback the shell
  // sets after construction is seen by these handlers.
  ServiceCallbacks& cb = config_.callbacks;
  auto bg = [] { return Context::Background(); };

  add("GetRuntimeInfo", [this](const Json&) -> Result<Json> { return ToJson(GetRuntimeInfo()); });

  add("OpenLibraryFolder", [&store, &cb](const Json&) -> Result<Json> {
    LR_TRY(cb.openPathInOS(store.LibraryDir().string()));
    return nullptr;
  });

  add("ResetLibraryFolder", [this, &store, &tasks](const Json&) -> Result<Json> {
    auto st = store.ResetLibraryDir();
    // Read after the reset, so that the answer and the broadcast name the folder now in use. On
    // failure the record is discarded.
    RuntimeInfo info = GetRuntimeInfo();
    if (!st) return Fail(st.error());
    tasks.Broadcast(tasks::kEventLibraryUpdated, ToJson(info));
    return ToJson(info);
  });

  add("OpenVideoFolder", [&store, &cb](const Json& a) -> Result<Json> {
    Args args{a};
    auto id = videoIDArg(args, 0);
    if (!id) return Fail(id.error());
    auto video = store.GetVideo(*id);
    if (!video) return Fail(video.error());
    // A missing video is an error here because there is no folder to open; GetVideo answers null
    // in the same case.
    if (!video->has_value()) return Fail("video not found");
    LR_TRY(cb.openPathInOS((*video)->FolderPath));
    return nullptr;
  });

  add("GetToolchainStatus", [tools, bg](const Json&) -> Result<Json> {
    if (tools == nullptr) return Fail("toolchain unavailable");
    Json j;
    toolchain::to_json(j, tools->Status(bg()));
    return j;
  });

  // Handed to the installers, which call it with each progress record; every one is forwarded as
  // its own broadcast.
  auto publishProgress = [&tasks](const toolchain::InstallProgress& p) {
    Json j;
    toolchain::to_json(j, p);
    tasks.Broadcast(tasks::kEventToolchainProgress, std::move(j));
  };

  // Installs end with the fresh status announced, whatever their outcome.
  auto publishStatus = [tools, &tasks, bg] {
    // tools is not tested here: handlers must rule out null before they call this.
    Json status;
    toolchain::to_json(status, tools->Status(bg()));
    tasks.Broadcast(tasks::kEventToolchainUpdated, status);
    return status;
  };

  add("InstallYtDlp", [tools, bg, publishProgress, publishStatus](const Json&) -> Result<Json> {
    if (tools == nullptr) return Fail("toolchain unavailable");
    auto result = tools->InstallYtDlp(bg(), publishProgress);
    // Comes before the error check, since returning first would leave listeners with the old
    // status after a failed install.
    publishStatus();
    if (result.error) return Fail(*result.error);
    Json j;
    toolchain::to_json(j, result.status);
    return j;
  });

  add("InstallFFmpeg", [tools, bg, publishProgress, publishStatus](const Json&) -> Result<Json> {
    if (tools == nullptr) return Fail("toolchain unavailable");
    auto result = tools->InstallFFmpeg(bg(), publishProgress);
    // Answers with the status just announced, where InstallYtDlp and InstallDeno answer with the
    // one inside the install result.
    Json status = publishStatus();
    if (result.error) return Fail(*result.error);
    return status;
  });

  add("InstallDeno", [tools, bg, publishProgress, publishStatus](const Json&) -> Result<Json> {
    if (tools == nullptr) return Fail("toolchain unavailable");
    auto result = tools->InstallDeno(bg(), publishProgress);
    publishStatus();
    if (result.error) return Fail(*result.error);
    Json j;
    toolchain::to_json(j, result.status);
    return j;
  });

  add("ListSystemTools", [tools, bg](const Json&) -> Result<Json> {
    if (tools == nullptr) return Fail("toolchain unavailable");
    Json out = Json::array();
    for (const auto& b : tools->SystemTools(bg())) {
      Json j;
      toolchain::to_json(j, b);
      out.push_back(std::move(j));
    }
    return out;
  });

  add("GetDownloadSettings", [&store](const Json&) -> Result<Json> {
    return tasks::ToJson(tasks::LoadDownloaderSettings(store));
  });

  add("SetDownloadSettings", [&store, tools, publishStatus](const Json& a) -> Result<Json> {
    // The size is tested first because indexing a constant array past its end is undefined.
    if (a.empty() || !a[0].is_object()) return InvalidArguments();
    auto settings = tasks::DownloaderSettingsFromJson(a[0]);
    if (!settings) return InvalidArguments();
    // Has to be read before the save, which overwrites the old value it is compared with.
    const bool systemBefore = tasks::LoadDownloaderSettings(store).useSystemTools;
    LR_TRY(tasks::SaveDownloaderSettings(store, *settings));
    // The manager is told, and a status announced, when the flag really changes: false to true
    // does both, while true to true with another setting edited just saves.
    if (tools != nullptr && systemBefore != settings->useSystemTools) {
      tools->SetUseSystemTools(settings->useSystemTools);
      publishStatus();
    }
    // Loaded again instead of echoing the input, so the page shows what the store now gives back.
    return tasks::ToJson(tasks::LoadDownloaderSettings(store));
  });

  add("CheckToolchainUpdates", [tools, &tasks, bg](const Json& a) -> Result<Json> {
    Args args{a};
    bool force = args.Bool(0);
    if (!args.ok) return InvalidArguments();
    if (tools == nullptr) return Fail("toolchain unavailable");
    Json status;
    toolchain::to_json(status, tools->CheckUpdates(bg(), force));
    tasks.Broadcast(tasks::kEventToolchainUpdated, status);
    return status;
  });

  add("ListVideos", [&store](const Json&) -> Result<Json> {
    auto videos = store.ListVideos();
    if (!videos) return Fail(videos.error());
    return ListToJson(*videos);
  });

  // The first screenful of the library before the whole list:
  // (offset, limit, sort, "asc" | "desc") -> {total, videos}.
  add("ListVideosPage", [&store](const Json& a) -> Result<Json> {
    Args args{a};
    const double offset = args.Num(0), limit = args.Num(1);
    const std::string sort = args.Str(2), dir = args.Str(3);
    // Written as negated ranges so that NaN, which fails every comparison, is refused as well. The
    // upper bound keeps the casts to int64_t below well defined. An offset of -1 is refused, and a
    // limit of 20.7 passes and is cut to 20.
    if (!args.ok || !(offset >= 0 && offset <= 1e9) || !(limit >= 0 && limit <= 1e9) || (dir != "asc" && dir != "desc")) {
      return InvalidArguments();
    }
    auto page = store.ListVideosPage(static_cast<int64_t>(offset), static_cast<int64_t>(limit), sort, dir == "desc");
    if (!page) return Fail(page.error());
    return Json{{"total", page->total}, {"videos", ListToJson(page->items)}};
  });

  add("GetVideo", [&store](const Json& a) -> Result<Json> {
    Args args{a};
    auto id = videoIDArg(args, 0);
    if (!id) return Fail(id.error());
    auto video = store.GetVideo(*id);
    if (!video) return Fail(video.error());
    if (!video->has_value()) return nullptr;
    return library::ToJson(**video);
  });

  add("RenameVideo", [&store, &tasks](const Json& a) -> Result<Json> {
    Args args{a};
    std::string raw = args.Str(0), title = args.Str(1);
    // Both arguments are read before this test, so a wrong type in either one is reported before
    // the id is checked.
    if (!args.ok) return InvalidArguments();
    auto id = GuardVideoID(raw);
    if (!id) return Fail(id.error());
    auto video = store.RenameVideo(*id, title);
    if (!video) return Fail(video.error());
    Json j = library::ToJson(*video);
    tasks.Broadcast(tasks::kEventVideoUpdated, j);
    return j;
  });

  add("DeleteVideo", [&store, &tasks](const Json& a) -> Result<Json> {
    Args args{a};
    auto id = videoIDArg(args, 0);
    if (!id) return Fail(id.error());
    LR_TRY(store.DeleteVideo(*id, true));
    // Sent once the store has deleted the video, and carries just the id because there is no
    // record left to send.
    tasks.Broadcast(tasks::kEventVideoDeleted, Json{{"videoId", *id}});
    return nullptr;
  });

  add("ListTasks", [&store](const Json&) -> Result<Json> {
    auto list = store.ListTasks(50);
    if (!list) return Fail(list.error());
    return ListToJson(*list);
  });

  add("EnqueueDownload", [&tasks](const Json& a) -> Result<Json> {
    if (a.empty() || !a[0].is_object()) return InvalidArguments();
    auto request = tasks::EnqueueRequestFromJson(a[0]);
    if (!request) return InvalidArguments();
    auto result = tasks.Enqueue(*request);
    if (!result) return Fail(result.error());
    return tasks::ToJson(*result);
  });

  add("CancelDownload", [&tasks](const Json& a) -> Result<Json> {
    Args args{a};
    std::string id = args.Str(0);
    if (!args.ok) return InvalidArguments();
    LR_TRY(tasks.Cancel(id));
    return nullptr;
  });

  add("DeleteTask", [&tasks](const Json& a) -> Result<Json> {
    Args args{a};
    std::string id = args.Str(0);
    if (!args.ok) return InvalidArguments();
    LR_TRY(tasks.DeleteTask(id));
    return nullptr;
  });

  add("ResumeInterruptedTasks", [&tasks](const Json&) -> Result<Json> {
    auto resumed = tasks.ResumeInterrupted();
    if (!resumed) return Fail(resumed.error());
    return ListToJson(*resumed);
  });

  add("ResumeTask", [&tasks](const Json& a) -> Result<Json> {
    Args args{a};
    // Trimming a failed read is harmless, as ok is tested next. A number as the id ends as invalid
    // arguments, while "  " is a valid string, becomes "" and gets the more precise message below.
    std::string id = TrimAscii(args.Str(0));
    if (!args.ok) return InvalidArguments();
    if (id.empty()) return Fail("taskId is required");
    auto resumed = tasks.ResumeInterrupted(id);
    if (!resumed) return Fail(resumed.error());
    // Nothing resumed for this id is answered with null, not with an error.
    if (resumed->empty()) return nullptr;
    return library::ToJson(resumed->front());
  });

  add("ListPlaylist", [&tasks, bg](const Json& a) -> Result<Json> {
    Args args{a};
    std::string url = args.Str(0);
    if (!args.ok) return InvalidArguments();
    auto list = tasks.ListPlaylist(bg(), url);
    if (!list) return Fail(list.error());
    return tasks::ToJson(*list);
  });

  add("ClearInactiveTasks", [&tasks](const Json&) -> Result<Json> {
    LR_TRY(tasks.ClearInactiveTasks());
    return nullptr;
  });

  add("GetVocabulary", [&store](const Json&) -> Result<Json> {
    auto text = store.GetVocabularyJSON();
    if (!text) return Fail(text.error());
    return AnswerText(*text);
  });

  add("SaveVocabulary", [&store, &tasks](const Json& a) -> Result<Json> {
    Args args{a};
    std::string text = args.Str(0);
    // The list the page's text was made from; without it the text replaces
    // the stored list whole.
    std::string base = a.size() > 1 ? args.Str(1) : std::string();
    // The size test above lets a call with one argument through, because Str would fail it. A null
    // or empty base also selects whole replacement.
    if (!args.ok) return InvalidArguments();
    Json answer = nullptr;
    if (base.empty()) {
      LR_TRY(store.ReplaceVocabularyJSON(text));
    } else {
      auto merged = store.MergeVocabularyJSON(text, base);
      if (!merged) return Fail(merged.error());
      // The merge may hand back a list, which becomes the answer; otherwise the answer stays null,
      // as it does after a replacement.
      if (*merged) answer = AnswerText(**merged);
    }
    // Reached after either kind of save, but not after a failed one. It carries a time and not the
    // list, so a listener that wants the words has to fetch them.
    tasks.Broadcast(tasks::kEventVocabularyUpdated, Json{{"updatedAt", NowMillis()}});
    return answer;
  });

  add("ImportVideoSubtitle", [this](const Json& a) -> Result<Json> {
    Args args{a};
    std::string raw = args.Str(0), language = args.Str(1);
    if (!args.ok) return InvalidArguments();
    auto id = GuardVideoID(raw);
    if (!id) return Fail(id.error());
    auto video = onImportVideoSubtitle(*id, language);
    if (!video) return Fail(video.error());
    // Null tells the page that no file was chosen, so it can stay quiet instead of showing an
    // error.
    if (!video->has_value()) return nullptr;
    return library::ToJson(**video);
  });

  add("ChooseLibraryFolder", [&cb](const Json&) -> Result<Json> {
    // Null stands both for a shell without this callback and for a cancelled choice.
    if (!cb.onChooseLibraryFolder) return nullptr;
    auto info = cb.onChooseLibraryFolder();
    if (!info) return Fail(info.error());
    if (!info->has_value()) return nullptr;
    return ToJson(**info);
  });

  add("OpenPlayerWindow", [&cb](const Json& a) -> Result<Json> {
    Args args{a};
    std::string raw = args.Str(0);
    bool withSidebar = args.Bool(1), hideMain = args.Bool(2);
    if (!args.ok) return InvalidArguments();
    auto id = GuardVideoID(raw);
    if (!id) return Fail(id.error());
    // Opening a window is the whole point of the call, so a missing callback is an error here,
    // while SetPlayerAspectRatio passes over one.
    if (!cb.onOpenPlayer) return Fail("player window unavailable");
    LR_TRY(cb.onOpenPlayer(*id, withSidebar, hideMain));
    return nullptr;
  });

  add("SetPlayerAspectRatio", [&cb](const Json& a) -> Result<Json> {
    Args args{a};
    double w = args.Num(0), h = args.Num(1);
    if (!args.ok) return InvalidArguments();
    // Best effort: neither a missing callback nor a failed one reaches the page.
    if (cb.onSetPlayerAspect) (void)cb.onSetPlayerAspect(w, h);
    return nullptr;
  });

  add("PickLocalVideos", [&cb](const Json&) -> Result<Json> {
    // The answer is a count, so without a picker it is 0 and the page needs no special case.
    if (!cb.onPickLocalVideos) return 0;
    auto n = cb.onPickLocalVideos();
    if (!n) return Fail(n.error());
    return *n;
  });

  add("ImportLocalVideo", [&tasks](const Json& a) -> Result<Json> {
    Args args{a};
    std::string path = args.Str(0);
    if (!args.ok) return InvalidArguments();
    auto task = tasks.ImportLocalFile(path);
    if (!task) return Fail(task.error());
    return library::ToJson(*task);
  });
}

}  // namespace lumaread::desktop
