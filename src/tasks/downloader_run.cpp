// The downloader's runs as the user set them up: cookies and JavaScript
// runtime on every run, speed limit and retries for the media run, resuming
// interrupted jobs and listing playlists.
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "core/fs.h"
#include "core/log.h"
#include "core/process.h"
#include "core/text.h"
#include "library/store.h"
#include "tasks/internal.h"
#include "tasks/manager.h"
#include "tasks/ytdlp.h"
#include "toolchain/manager.h"

namespace lumaread::tasks {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using internal::IsMissing;

namespace {

// Only these fields are read from the metadata; written through a template so
// that no cookie the downloader attached to format records reaches the disk.
constexpr const char* kInfoTemplate = "%(.{title,channel,uploader,thumbnail,duration})j";

// Runtimes the downloader knows, by its name for them and their program.
struct Runtime {
  const char* name;
  const char* program;
};
// The order is the order of preference: the first program found on the search path is used. The
// two names differ for QuickJS, whose program is "qjs".
constexpr Runtime kRuntimes[] = {{"deno", "deno"}, {"node", "node"}, {"bun", "bun"}, {"quickjs", "qjs"}};

}  // namespace

// Looks the option up in the program's own help text, kept per path, size and modification time,
// so a replaced program is asked again. A failed stat or help run answers no and is not
// remembered, so the next call tries anew.
bool Manager::downloaderSupports(const std::string& downloader, std::string_view option) {
  struct stat st {};
  if (::stat(downloader.c_str(), &st) != 0) return false;
  const std::string key = fmt::format("{}|{}|{}", downloader, static_cast<int64_t>(st.st_size),
                                      static_cast<int64_t>(st.st_mtim.tv_sec));
  std::string help;
  {
    // The lock covers the lookup but not the help run, which may take up to 30 seconds. Two
    // callers may therefore both run it; the later one stores its text under the same key.
    std::lock_guard lock(helpMu_);
    if (auto it = helpCache_.find(key); it != helpCache_.end()) help = it->second;
  }
  if (help.empty()) {
    proc::Options o;
    o.argv = {downloader, "--help"};
    o.env = childEnv();
    o.combine_output = true;
    o.timeout = 30s;
    o.capture_limit = 1 << 20;
    auto run = proc::Run(root_, o);
    if (!run || !run->Success()) return false;
    // A single space stands for empty output, because an empty string means "not asked yet" above
    // and would start the program on each call.
    help = run->out.empty() ? std::string(" ") : run->out;
    std::lock_guard lock(helpMu_);
    helpCache_[key] = help;
  }
  // The option as a word of its own, not the prefix of a longer one.
  for (size_t pos = help.find(option); pos != std::string::npos; pos = help.find(option, pos + 1)) {
    const size_t end = pos + option.size();
    if (end >= help.size() || help[end] == ' ' || help[end] == ',' || help[end] == '\n' || help[end] == '=') return true;
  }
  return false;
}

// Gives a pair such as "--js-runtimes" and "node:/usr/bin/node", or nothing. The support check
// stands last in its condition because it may have to start the downloader.
std::vector<std::string> Manager::jsRuntimeArgs(const std::string& downloader, const DownloaderSettings& s) {
  if (s.jsRuntime == kJsRuntimeNone) return {};
  std::string runtime;
  if (s.jsRuntime == kJsRuntimeDeno) {
    // A missing Deno does not fall back to other runtimes on the search path; the run then goes
    // without this option.
    if (auto deno = toolchain_.ResolvePath("deno"); !IsMissing(deno)) runtime = "deno:" + deno.path;
  } else {
    for (const auto& r : kRuntimes) {
      if (stdfs::path p = proc::LookPath(r.program); !p.empty()) {
        runtime = std::string(r.name) + ":" + p.string();
        break;
      }
    }
  }
  // Older downloaders refuse an option they do not know; they run without.
  if (runtime.empty() || !downloaderSupports(downloader, "--js-runtimes")) return {};
  return {"--js-runtimes", runtime};
}

// Settings are read from the store on each call, so a change applies to the next run without a
// restart. Media runs and playlist listings both get their cookies and runtime here.
std::vector<std::string> Manager::downloaderAccessArgs(const std::string& downloader) {
  DownloaderSettings s = LoadDownloaderSettings(store_);
  std::vector<std::string> out = CookieArgs(s);
  auto js = jsRuntimeArgs(downloader, s);
  out.insert(out.end(), js.begin(), js.end());
  return out;
}

// Installs Deno only when it is the chosen runtime, is missing, the address is a YouTube video and
// the downloader knows the option. With mapProgress the installation also shows in the task;
// without it only the toolchain events are sent.
void Manager::ensureJsRuntimeForDownload(const Context::Ptr& ctx, DownloadTask& task,
                                         const std::string& downloader, bool mapProgress) {
  DownloaderSettings s = LoadDownloaderSettings(store_);
  if (s.jsRuntime != kJsRuntimeDeno || !IsMissing(toolchain_.ResolvePath("deno"))) return;
  if (!isYouTubeVideoURL(task.URL) || !downloaderSupports(downloader, "--js-runtimes")) return;
  if (mapProgress) {
    task.Status = std::string(library::kStatusProcessing);
    task.Stage = std::string(library::kStageInstallingToolchain);
    task.Progress = 2;
    saveAndEmit(task);
  }
  double lastStored = 0;
  auto r = toolchain_.EnsureDeno(ctx, [&](const toolchain::InstallProgress& p) {
    Broadcast(kEventToolchainProgress, Json(p));
    if (!mapProgress) return;
    // The installation fills 2 to 98 of the task's bar: 50 percent gives 2 + 0.5 * 96 = 50. The
    // task is saved after steps of at least 3 points, and on each report from 95 on, so the end is
    // not lost.
    double v = std::clamp(2 + p.Percent / 100.0 * 96, 2.0, 98.0);
    if (v >= lastStored + 3 || v >= 95) {
      lastStored = v;
      task.Progress = v;
      saveAndEmit(task);
    }
  });
  // Without the runtime some formats may be missing, but many sites work.
  if (!r) log::Warnf("install deno for download: {}", r.error().message());
  // Sent after a failed installation as well, so listeners get the current state either way.
  Broadcast(kEventToolchainUpdated, Json(toolchain_.Status(root_)));
}

// The result has three forms: no value when the context ended, an empty string on success, and
// otherwise the error text. Callers must test for a value before looking at the text.
std::optional<std::string> Manager::runDownloader(const Context::Ptr& ctx, DownloadTask& task,
                                                  const std::string& downloader, const std::string& converter,
                                                  const stdfs::path& staging) {
  const DownloaderSettings settings = LoadDownloaderSettings(store_);
  std::vector<std::string> argv = BuildYtDlpArgs(downloader, stdfs::path(converter).parent_path(), task.Quality,
                                                 staging, task.URL);
  if (!settings.cookiesBrowser.empty()) {
    auto it = std::find(argv.begin(), argv.end(), "--write-info-json");
    if (it != argv.end()) {
      *it = "--print-to-file";
      // The option takes two values, template and file, so both go right behind it. The insertion
      // may move the vector's storage, which is why the option is replaced first and the iterator
      // is not used afterwards.
      argv.insert(it + 1, {kInfoTemplate, (staging / "source.info.json").string()});
    }
  }
  std::vector<std::string> extra = TransferArgs(settings);
  auto access = downloaderAccessArgs(downloader);
  extra.insert(extra.end(), access.begin(), access.end());
  InsertBeforeURL(argv, extra);

  // Zero or a negative setting still gives one run.
  const int attempts = std::max(1, options_.download_attempts);
  auto pause = options_.retry_backoff;
  for (int attempt = 1;; ++attempt) {
    // The field list is appended to its file: each run starts it afresh.
    if (!settings.cookiesBrowser.empty()) {
      std::error_code ec;
      stdfs::remove(staging / "source.info.json", ec);
    }
    proc::Options o;
    o.argv = argv;
    o.env = childEnv();
    o.capture = false;
    ProgressThrottle throttle(options_.progress_interval);
    // The first attempt leaves the stage alone. A later one starts with the stage "retrying",
    // which its first progress line turns back to downloading.
    bool announcedRun = attempt == 1;
    o.on_stdout_line = [&](std::string_view line) {
      auto p = ParseYtDlpProgressLine(line);
      if (!p) return;
      if (!announcedRun) {
        // Back from a retry: downloading again.
        announcedRun = true;
        task.Stage = std::string(library::kStageDownloading);
      }
      task.Progress = p->percent;
      task.Speed = p->speed;
      task.ETA = p->eta;
      if (throttle.ShouldEmit(p->percent)) saveAndEmit(task);
    };
    ErrorLines errors;
    o.on_stderr_line = [&](std::string_view line) { errors.Add(line); };
    auto run = proc::Run(ctx, o);
    // Checked before the result, so that a run stopped by cancellation is not reported as a failed
    // download.
    if (ctx->Done()) return std::nullopt;
    if (!run) return "start yt-dlp: " + run.error().message();
    if (run->Success()) {
      // A retry may succeed without printing progress, and the task would then stay at "retrying".
      if (task.Stage != library::kStageDownloading) {
        task.Stage = std::string(library::kStageDownloading);
        saveAndEmit(task);
      }
      return std::string();
    }
    std::string why = errors.Last();
    if (why.empty()) why = proc::ExitError(*run).message();
    // With three attempts the third failure is final; an error that is not transient ends the loop
    // at the first.
    if (attempt >= attempts || !IsTransientDownloaderError(why)) return "yt-dlp failed: " + why;
    // Shown as a pause in the download, not as a failure.
    log::Warnf("download {} attempt {} failed, retrying: {}", task.ID, attempt, why);
    task.Status = std::string(library::kStatusDownloading);
    task.Stage = "retrying";
    task.Speed.clear();
    task.ETA.clear();
    saveAndEmit(task);
    if (!ctx->SleepFor(pause)) return std::nullopt;
    // Starting from a pause of 2 seconds, the waits would be 2, 4, 8 and so on.
    pause *= 2;
  }
}

// True only while the manager is closing and the user has not canceled this task: a cancellation
// by the user counts even during a quit.
bool Manager::stoppedByQuit(const DownloadTask& task) {
  if (!closing_.load()) return false;
  std::lock_guard lock(mu_);
  return !userCanceled_.contains(task.ID);
}

void Manager::rememberRequest(const DownloadTask& task, const EnqueueRequest& request) {
  (void)store_.SetSetting(std::string(kSettingRequestPrefix) + task.ID, DumpJson(ToJson(request)));
}

void Manager::forgetRequest(const std::string& taskID) {
  (void)store_.DeleteSetting(std::string(kSettingRequestPrefix) + taskID);
}

EnqueueRequest Manager::rememberedRequest(const DownloadTask& task) {
  EnqueueRequest r;
  if (auto text = store_.GetSetting(std::string(kSettingRequestPrefix) + task.ID); text && !text->empty()) {
    if (auto doc = ParseJson(*text); doc) {
      if (auto parsed = EnqueueRequestFromJson(*doc)) r = *parsed;
    }
  }
  // The task's own record wins over the stored request for these fields. When nothing readable is
  // stored, the other options keep their defaults and the download can still resume.
  r.URL = task.URL;
  r.VideoID = task.VideoID;
  r.Quality = task.Quality;
  r.Title = task.Title;
  r.Channel = task.Channel;
  r.ThumbnailURL = task.ThumbnailURL;
  return r;
}

// An empty onlyID resumes the interrupted tasks among those listed; otherwise just that one is
// considered. The result holds only the tasks that were started.
Result<std::vector<DownloadTask>> Manager::ResumeInterrupted(std::string_view onlyID) {
  auto list = store_.ListTasks(1000);
  if (!list) return Fail(list.error());
  std::vector<DownloadTask> started;
  for (DownloadTask task : *list) {
    if (!IsInterruptedTask(task) || (!onlyID.empty() && task.ID != onlyID)) continue;
    const bool local = task.Quality == "local" && task.URL.starts_with("file://");
    EnqueueRequest request;
    if (!local) request = rememberedRequest(task);
    // Taken anew for each task, after the request has been read from the store. The check for a
    // task already running needs it, and startQueuedLocked is handed the same lock.
    std::unique_lock lock(mu_);
    if (active_.contains(task.ID) || liveTaskFor(task.VideoID)) continue;
    task.ErrorMessage.clear();
    task.Speed.clear();
    task.ETA.clear();
    std::function<void(Context::Ptr, DownloadTask)> job;
    if (local) {
      stdfs::path source = task.URL.substr(std::string_view("file://").size());
      job = [this, source](Context::Ptr ctx, DownloadTask t) { runLocalImport(ctx, source, t); };
    } else {
      job = [this, request](Context::Ptr ctx, DownloadTask t) { runTask(ctx, t, request); };
    }
    auto t = startQueuedLocked(lock, std::move(task), {}, "persist resumed task", std::move(job));
    if (!t) {
      // One task that cannot start is logged and passed over, so the rest still get their turn.
      log::Warnf("resume task: {}", t.error().message());
      continue;
    }
    started.push_back(*t);
  }
  return started;
}

Result<Playlist> Manager::ListPlaylist(const Context::Ptr& ctx, std::string_view rawURL) {
  auto url = ValidateDownloadURL(rawURL);
  if (!url) return Fail(url.error());
  auto downloader = toolchain_.ResolvePath("yt-dlp");
  std::string path = downloader.path;
  if (IsMissing(downloader)) {
    auto installed = toolchain_.EnsureYtDlp(ctx, [this](const toolchain::InstallProgress& p) {
      Broadcast(kEventToolchainProgress, Json(p));
    });
    // Sent before the error check, so a failed installation is announced too.
    Broadcast(kEventToolchainUpdated, Json(toolchain_.Status(root_)));
    if (!installed) return Wrap("install yt-dlp", installed.error());
    path = *installed;
  }
  proc::Options o;
  o.argv = {path, "--flat-playlist", "--yes-playlist", "-J", "--no-warnings", "--", *url};
  // The "--" in the list above marks the place: cookies and runtime go in front of it and the
  // address stays last.
  InsertBeforeURL(o.argv, downloaderAccessArgs(path));
  o.env = childEnv();
  o.timeout = options_.playlist_timeout;
  o.capture_limit = 64u << 20;
  ErrorLines errors;
  o.on_stderr_line = [&](std::string_view line) { errors.Add(line); };
  auto run = proc::Run(ctx, o);
  if (!run) return Wrap("list playlist", run.error());
  if (!run->Success()) {
    std::string why = errors.Last();
    if (why.empty()) why = proc::ExitError(*run).message();
    return Fail("yt-dlp failed: " + why);
  }
  return ParsePlaylistJSON(run->out);
}

}  // namespace lumaread::tasks
