// Resolution of the tools on disk, the child environment and version probing.
#include "toolchain/manager.h"

#include <strings.h>
#include <sys/stat.h>

#include "core/process.h"
#include "toolchain/internal.h"

// The process environment as a null-terminated array of "NAME=value" strings. POSIX leaves its
// declaration to the program.
extern char** environ;

namespace lumaread::toolchain {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using internal::TrimCopy;

namespace {

// Metadata can be read and it is not a folder; permission bits do not matter.
bool isExecutableFile(const stdfs::path& p) {
  // stat follows symbolic links, so a dangling link counts as absent and a link to a folder counts
  // as a folder.
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

// Together with the path, these values decide whether a cached version still belongs to the file
// on disk.
struct FileMeta {
  int64_t size = 0;
  int64_t modTime = 0;
};

std::optional<FileMeta> ReadMeta(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Seconds and nanoseconds are joined into one number, so 2 s and 5 ns become 2000000005. Two
  // writes within the same second can thus still differ.
  return FileMeta{static_cast<int64_t>(st.st_size),
                  static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

}  // namespace

// ---- resolution ----

std::string Manager::binaryFileName(std::string_view name) const {
  std::string n(name);
  if (goos_ == "windows" && !n.ends_with(".exe")) n += ".exe";
  return n;
}

// Looks at the disk on each call and runs nothing. With system tools switched on, a system copy
// wins and the managed one is the fallback; otherwise only the managed folder counts.
Manager::Resolved Manager::ResolvePath(std::string_view name) const {
  if (UseSystemTools()) {
    if (auto sys = ResolveSystemPath(name); sys.source != kSourceMissing) return sys;
  }
  stdfs::path p = stdfs::path(managedBinDir_) / binaryFileName(name);
  if (isExecutableFile(p)) return {p.string(), kSourceManaged};
  return {"", kSourceMissing};
}

Manager::Resolved Manager::ResolveSystemPath(std::string_view name) const {
  stdfs::path p = proc::LookPath(binaryFileName(name));
  if (p.empty() || !isExecutableFile(p)) return {"", kSourceMissing};
  // Our own folder is no system copy, wherever the search path points.
  std::error_code ec;
  // Compares the folders themselves rather than their spelling, so a link to the managed folder is
  // recognised. If the comparison fails, for example because that folder does not exist, the
  // result is false and the system copy stands.
  if (stdfs::equivalent(p.parent_path(), managedBinDir_, ec)) return {"", kSourceMissing};
  return {p.string(), kSourceSystem};
}

// Checks the tools one after another, whatever the system-tools setting says. It goes around the
// probe cache, so each call starts a process for each tool found, and a timeout here is reported
// as an error.
std::vector<BinaryStatus> Manager::SystemTools(const Context::Ptr& ctx) {
  std::vector<BinaryStatus> out;
  for (const char* name : {"yt-dlp", "ffmpeg", "ffprobe", "deno"}) {
    BinaryStatus s;
    s.Name = name;
    Resolved r = ResolveSystemPath(name);
    s.Source = r.source;
    s.Path = r.path;
    if (r.source != kSourceMissing) {
      auto line = runVersionCheck(ctx, r.path, {std::string(name) == "yt-dlp" || std::string(name) == "deno" ? "--version" : "-version"});
      if (line) {
        s.Available = true;
        s.Version = parseDisplayVersion(name, *line);
      } else {
        s.Error = line.error().message();
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Takes the first hit from the bundled folders, the managed folder, the search path and the extra
// paths, in that order.
Manager::Resolved Manager::ResolveWhisperCLI() const {
  const std::string file = binaryFileName("whisper-cli");
  stdfs::path exe_dir = options_.executable_dir;
  if (exe_dir.empty()) {
    std::error_code ec;
    // Without a configured folder, the running program's own location is used. If the link cannot
    // be read, the bundled places are skipped.
    stdfs::path self = stdfs::read_symlink("/proc/self/exe", ec);
    if (!ec) exe_dir = self.parent_path();
  }
  if (!exe_dir.empty()) {
    if (auto p = exe_dir / "whisper" / file; isExecutableFile(p)) return {p.string(), kSourceBundled};
    // With the program in /a/app this looks in /a/Resources/whisper.
    if (auto p = exe_dir.parent_path() / "Resources" / "whisper" / file; isExecutableFile(p)) {
      return {p.string(), kSourceBundled};
    }
  }
  if (auto p = stdfs::path(managedBinDir_) / file; isExecutableFile(p)) return {p.string(), kSourceManaged};
  if (auto p = proc::LookPath(file); !p.empty() && isExecutableFile(p)) return {p.string(), kSourceSystem};
  std::vector<std::string> extra;
  {
    // The list is copied under the lock so that the file checks below run without holding it.
    std::lock_guard lock(configMu_);
    extra = extraPaths_;
  }
  for (const auto& dir : extra) {
    if (auto p = stdfs::path(dir) / file; isExecutableFile(p)) return {p.string(), kSourceSystem};
  }
  return {"", kSourceMissing};
}

// Copies the current environment and puts the managed folder, then the extra paths, before the old
// search path, so a child process finds the managed tools first.
std::vector<std::string> Manager::ChildEnv() const {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);

  const bool windows = goos_ == "windows";
  const char sep = windows ? ';' : ':';
  std::string joined = managedBinDir_;
  {
    std::lock_guard lock(configMu_);
    for (const auto& p : extraPaths_) joined += sep + p;
  }
  for (auto& entry : env) {
    bool is_path = false;
    if (windows) {
      is_path = entry.size() >= 5 && strncasecmp(entry.c_str(), "PATH=", 5) == 0;
    } else {
      is_path = entry.starts_with("PATH=");
    }
    if (is_path) {
      // The first five characters are "PATH=" in whatever case, so substr(5) is the old value.
      // Returning here leaves later entries alone.
      entry = "PATH=" + joined + sep + entry.substr(5);
      return env;
    }
  }
  // No separator at the end: on POSIX an empty search path element means the current directory.
  env.push_back("PATH=" + joined);
  return env;
}

// ---- probing ----

Result<std::string> Manager::runVersionCheck(const Context::Ptr& ctx, const std::string& path,
                                             const std::vector<std::string>& args) const {
  // A zero or negative setting falls back to 25 seconds instead of expiring at once.
  auto limit = binaryProbeTimeout_ > 0ms ? binaryProbeTimeout_ : std::chrono::milliseconds(25s);
  auto vctx = Context::WithTimeout(ctx, limit);
  proc::Options o;
  o.argv.push_back(path);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = ChildEnv();
  // The version line is picked up whether the tool prints it to standard output or to standard
  // error.
  o.combine_output = true;
  o.capture_limit = 1 << 20;
  const std::string base = stdfs::path(path).filename().string();

  auto run = proc::Run(vctx, o);
  if (!run) {
    // The context is asked directly, so a run cut short by the limit gets the deadline kind that
    // probe tests for, whatever error the run itself returned.
    if (vctx->Done() && vctx->Err().Is(ErrorKind::kDeadlineExceeded)) {
      return Wrap(base + " failed", Error::DeadlineExceeded());
    }
    return Wrap(base + " failed", run.error());
  }
  if (!run->Success()) return Wrap(base + " failed", proc::ExitError(*run));
  std::string_view out = run->out;
  // Only the first line counts; without a newline the whole output is taken. Trimming also removes
  // a carriage return left before the newline.
  size_t nl = out.find('\n');
  return TrimCopy(nl == std::string_view::npos ? out : out.substr(0, nl));
}

// Answers from the cache if path, size and time still match, otherwise joins a probe already
// running for that name, otherwise runs the tool itself and publishes the result to those waiting.
BinaryStatus Manager::probe(const Context::Ptr& ctx, const std::string& name,
                            const std::vector<std::string>& args) {
  Resolved r = ResolvePath(name);
  if (r.source == kSourceMissing) {
    std::lock_guard lock(probeMu_);
    // Dropping the entry means that a tool which comes back later is run again, even if its file
    // looks the same.
    probeCache_.erase(name);
    BinaryStatus s;
    s.Name = name;
    s.Source = kSourceMissing;
    return s;
  }

  BinaryStatus base;
  base.Name = name;
  base.Path = r.path;
  base.Source = r.source;

  // Read before the tool runs. If the file is replaced meanwhile, the stored size and time are the
  // old ones and the next call probes again.
  auto meta = ReadMeta(r.path);
  std::shared_ptr<probeCall> call;
  {
    std::unique_lock lock(probeMu_);
    if (auto it = probeCache_.find(name); meta && it != probeCache_.end() && it->second.path == r.path &&
                                          it->second.size == meta->size && it->second.modTime == meta->modTime) {
      BinaryStatus s = base;
      s.Available = true;
      s.Version = it->second.version;
      lock.unlock();
      return applyCachedLatest(name, std::move(s));
    }
    // Lookup and registration happen under the same lock, so two callers cannot both start a probe
    // for one name.
    if (auto it = probeInFlight_.find(name); it != probeInFlight_.end()) {
      std::shared_ptr<probeCall> running = it->second;
      lock.unlock();
      // Joins the running probe, or gives up when our own context ends.
      auto reg = ctx->OnCancel([running] {
        // Taking the mutex before notifying closes the gap between the waiter's check of its
        // condition and its going to sleep; without it the wake-up could be lost.
        std::lock_guard l(running->mu);
        running->cv.notify_all();
      });
      std::unique_lock wait_lock(running->mu);
      running->cv.wait(wait_lock, [&] { return running->done || ctx->Done(); });
      if (running->done) {
        BinaryStatus s = running->status;
        wait_lock.unlock();
        return applyCachedLatest(name, std::move(s));
      }
      wait_lock.unlock();
      // Our own context ended first. The file exists, so the tool is reported as available with no
      // version.
      BinaryStatus s = base;
      s.Available = true;
      return applyCachedLatest(name, std::move(s));
    }
    call = std::make_shared<probeCall>();
    probeInFlight_[name] = call;
  }

  BinaryStatus status = base;
  // probeMu_ is not held while the process runs, so probes of other tools are not held up.
  auto line = runVersionCheck(ctx, r.path, args);
  if (line) {
    status.Available = true;
    status.Version = parseDisplayVersion(name, *line);
    if (meta) {
      std::lock_guard lock(probeMu_);
      probeCache_[name] = cachedBinaryProbe{r.path, meta->size, meta->modTime, status.Version};
    }
  } else if (line.error().Is(ErrorKind::kDeadlineExceeded)) {
    // A slow tool is still there; keep showing what we knew about it.
    status.Available = true;
    std::lock_guard lock(probeMu_);
    // Size and time are deliberately not compared: the last version known for this path is shown
    // even if the file has changed.
    if (auto it = probeCache_.find(name); it != probeCache_.end() && it->second.path == r.path) {
      status.Version = it->second.version;
    }
  } else {
    status.Available = false;
    status.Error = line.error().message();
  }

  {
    // Lock order is probeMu_, then the call's mutex; waiters release the first before taking the
    // second. A successful result is already cached by now, so a caller arriving after the erase
    // finds it there.
    std::lock_guard lock(probeMu_);
    {
      std::lock_guard call_lock(call->mu);
      call->status = status;
      probeInFlight_.erase(name);
      call->done = true;
    }
    call->cv.notify_all();
  }
  return applyCachedLatest(name, std::move(status));
}

ToolchainStatus Manager::Status(const Context::Ptr& ctx) {
  ToolchainStatus s;
  s.ManagedBinDir = managedBinDir_;
  s.YtDlp = probe(ctx, "yt-dlp", {"--version"});
  s.FFmpeg = probe(ctx, "ffmpeg", {"-version"});
  s.FFprobe = probe(ctx, "ffprobe", {"-version"});
  s.Deno = probe(ctx, "deno", {"--version"});
  s.UseSystemTools = UseSystemTools();
  // ffprobe and deno do not affect readiness.
  s.Ready = s.YtDlp.Available && s.FFmpeg.Available;
  return s;
}

// Records a version the caller already knows, so the next probe need not run the tool. If the file
// cannot be read, nothing is stored.
void Manager::storeProbeCache(const std::string& name, const std::string& path, const std::string& version) {
  auto meta = ReadMeta(path);
  if (!meta) return;
  std::lock_guard lock(probeMu_);
  probeCache_[name] = cachedBinaryProbe{path, meta->size, meta->modTime, version};
}

}  // namespace lumaread::toolchain
