/*
 * Picks, downloads and checks speech-recognition models, and turns their state and options into
 * JSON and back. A download takes the expected size and SHA-256 from the mirror's file list or the
 * response headers, writes to a ".part" file, verifies that file and only then renames it to its
 * final name. The maps of running downloads, attempts and progress, and the mirror generation, are
 * shared between threads under mu; cancel functions are copied out and called after the lock is
 * released. Switching the mirror cancels just the current attempt, and the download loop then goes
 * on from the partial file. The choices of model, mirror, voice-activity use and thread count live
 * in the settings store and are read again at each use.
 */
#include "asr/manager.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "core/crypto.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/quote.h"
#include "core/text.h"

namespace lumaread::asr {

namespace stdfs = std::filesystem;

namespace {

// The result points into the argument's storage, so the argument must outlive it. The cast to
// unsigned char is needed because isspace is undefined for negative char values, which UTF-8 bytes
// can be.
std::string_view TrimView(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

Error UnknownModel(std::string_view id) {
  return Error("unknown whisper model " + QuoteText(id));
}

// Size of a regular file larger than zero bytes, else 0.
int64_t NonEmptyFileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

// 8 MiB; DownloadModel starts write-back each time at least this much new data has gathered.
constexpr int64_t kWritebackStep = 8 << 20;


}  // namespace

Error ErrAlreadyDownloading() {
  return Error::Tagged(kErrAlreadyDownloading, "model is already downloading");
}

// FileName serves as the local name, the last part of the download URL and the path looked up in
// the mirror's file list, so it must match the published name exactly. SizeLabel plays no part in
// checking a download; that size comes from PublishedFile.
const std::vector<WhisperModel>& Catalogue() {
  static const std::vector<WhisperModel> kCatalogue = [] {
    auto m = [](const char* id, const char* name, const char* file, const char* size, int speed,
                int accuracy, bool recommended) {
      WhisperModel w;
      w.ID = id;
      w.Name = name;
      w.FileName = file;
      w.SizeLabel = size;
      w.SpeedScore = speed;
      w.AccuracyScore = accuracy;
      w.Recommended = recommended;
      return w;
    };
    return std::vector<WhisperModel>{
        m("tiny", "Tiny", "ggml-tiny.bin", "77.7 MB", 5, 1, false),
        m("base", "Base", "ggml-base.bin", "148 MB", 5, 2, false),
        m("small", "Small", "ggml-small.bin", "487.6 MB", 4, 3, false),
        m("medium", "Medium", "ggml-medium.bin", "1.53 GB", 3, 4, false),
        m("large-v3-turbo-q5_0", "Large v3 Turbo (压缩版)", "ggml-large-v3-turbo-q5_0.bin", "574 MB", 4,
          5, true),
        m("large-v3-turbo", "Large v3 Turbo", "ggml-large-v3-turbo.bin", "1.62 GB", 3, 5, false),
        m("large-v3", "Large v3", "ggml-large-v3.bin", "3.1 GB", 2, 5, false),
        m("tiny.en", "Tiny (English)", "ggml-tiny.en.bin", "77.7 MB", 5, 2, false),
        m("base.en", "Base (English)", "ggml-base.en.bin", "148 MB", 5, 3, false),
        m("small.en", "Small (English)", "ggml-small.en.bin", "487.6 MB", 4, 4, false),
        m("medium.en", "Medium (English)", "ggml-medium.en.bin", "1.53 GB", 3, 5, false),
    };
  }();
  return kCatalogue;
}

namespace {

// Works on a copy of the catalogue and derives EnglishOnly from the ".en" ending of the id, so a
// new English model needs no extra flag. Lookups and Status() use this list, not Catalogue().
const std::vector<WhisperModel>& WithEnglishFlags() {
  static const std::vector<WhisperModel> kAll = [] {
    std::vector<WhisperModel> all = Catalogue();
    for (auto& m : all) m.EnglishOnly = m.ID.ends_with(".en");
    return all;
  }();
  return kAll;
}

// Built apart from the catalogue: findDownloadable offers it for download and deletion, while
// findModelSpec, and so the choice of active model, searches the catalogue alone.
WhisperModel VadSpec() {
  WhisperModel w;
  w.ID = kVadModelID;
  w.Name = "Silero VAD";
  w.FileName = kVadFileName;
  w.SizeLabel = "885 KB";
  return w;
}

}  // namespace

// Counts the processors this process may run on, so a process pinned to 2 of 16 gets 2. The count
// of online processors is used only when the affinity call fails or gives an empty set.
int AvailableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

// A setting within 1..available wins; anything else, including 0 or a number too large for this
// machine, means automatic. Automatic leaves one processor free and subtracts the whole part of
// the load: 8 processors at load 2.7 give 8 - 1 - 2 = 5. A busy machine still gets a quarter: at
// load 9 the idle count is -2 and the result is 2. With one processor both clamp bounds are 1, so
// they stay in order.
int ThreadsFor(int setting, int available, double load) {
  if (available < 1) available = 1;
  if (setting >= 1 && setting <= available) return setting;
  int busy = load > 0 ? static_cast<int>(load) : 0;
  int idle = available - 1 - busy;
  int floor = std::max(1, available / 4);
  return std::clamp(idle, floor, std::max(1, available - 1));
}

// The one-minute average, or 0 when it cannot be read, which ThreadsFor treats as an idle machine.
double LoadAverage() {
  double avg[1] = {0};
  return ::getloadavg(avg, 1) == 1 && avg[0] > 0 ? avg[0] : 0;
}

// Searches a JSON array of file entries for an exact path match. The first match decides: if its
// "lfs" object lacks a usable digest or size, the answer is nullopt and later entries are not
// tried.
std::optional<PublishedFile> FindPublishedFile(std::string_view listing_json, std::string_view file_name) {
  auto parsed = ParseJson(listing_json, kMaxJsonDepth, 8 << 20);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  for (const auto& entry : *parsed) {
    if (!entry.is_object()) continue;
    auto path = entry.find("path");
    if (path == entry.end() || !path->is_string() || path->get<std::string>() != file_name) continue;
    auto lfs = entry.find("lfs");
    if (lfs == entry.end() || !lfs->is_object()) return std::nullopt;
    auto oid = lfs->find("oid");
    auto size = lfs->find("size");
    if (oid == lfs->end() || !oid->is_string() || size == lfs->end() || !size->is_number_integer()) {
      return std::nullopt;
    }
    std::string hex = LowerAscii(oid->get<std::string>());
    // The digest may carry an algorithm prefix; its 7 characters are dropped so that the bare 64
    // hex digits can be compared with HexFinal().
    if (hex.starts_with("sha256:")) hex = hex.substr(7);
    if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
    int64_t bytes = size->get<int64_t>();
    if (bytes < 1) return std::nullopt;
    return PublishedFile{bytes, hex};
  }
  return std::nullopt;
}

// Takes size and digest from the linked-file headers, and needs both. The tag is unwrapped first:
// W/"abc" becomes abc, then must be 64 hex digits.
std::optional<PublishedFile> PublishedFileFromHeaders(const http::Response& response) {
  const std::string size_header = response.Header("x-linked-size");
  const std::string tag_header = response.Header("x-linked-etag");
  std::string_view size_text = TrimView(size_header);
  std::string_view tag = TrimView(tag_header);
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') tag = tag.substr(1, tag.size() - 2);
  std::string hex = LowerAscii(std::string(tag));
  // A 40-digit tag is a plain file's git hash, not a SHA-256.
  if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
  // At most 18 digits always fit in an int64_t, and the digits-only test keeps out signs.
  if (size_text.empty() || size_text.size() > 18 ||
      size_text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  auto bytes = ParseInt64(size_text);
  if (!bytes || *bytes < 1) return std::nullopt;
  return PublishedFile{*bytes, hex};
}

// Reads the file in 1 MiB pieces so that models of several gigabytes need little memory, and looks
// at the context before each piece so that a cancel takes effect midway. The size is compared
// before the digest, which gives a clearer message for a short file.
lumaread::Status VerifyFile(const Context::Ptr& ctx, const std::string& path, const PublishedFile& expected) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(fs::ErrnoError("open", path, errno));
  crypto::Sha256 hash;
  std::string buf(1 << 20, '\0');
  int64_t total = 0;
  for (;;) {
    if (ctx && ctx->Done()) {
      ::close(fd);
      return Fail(ctx->Err());
    }
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close(), which may overwrite errno.
      int e = errno;
      ::close(fd);
      return Fail(fs::ErrnoError("read", path, e));
    }
    if (n == 0) break;
    hash.Update(std::string_view(buf.data(), static_cast<size_t>(n)));
    total += n;
  }
  ::close(fd);
  if (total != expected.size) {
    return Fail(Error(fmt::format("size {} of {} bytes", total, expected.size)));
  }
  std::string got = hash.HexFinal();
  if (got != expected.sha256) return Fail(Error(fmt::format("SHA-256 {} instead of {}", got, expected.sha256)));
  return Ok();
}

void to_json(Json& j, const WhisperModel& m) {
  j = Json::object();
  j["id"] = m.ID;
  j["name"] = m.Name;
  j["fileName"] = m.FileName;
  j["sizeLabel"] = m.SizeLabel;
  j["speedScore"] = m.SpeedScore;
  j["accuracyScore"] = m.AccuracyScore;
  json::SetIfTrue(j, "recommended", m.Recommended);
  json::SetIfTrue(j, "englishOnly", m.EnglishOnly);
  j["downloaded"] = m.Downloaded;
  json::SetIfNotZero(j, "sizeBytes", m.SizeBytes);
  j["downloading"] = m.Downloading;
  j["progress"] = m.Progress;
}

void to_json(Json& j, const ASRStatus& s) {
  j = Json::object();
  j["activeModel"] = s.ActiveModel;
  j["mirror"] = s.Mirror;
  j["engineAvailable"] = s.EngineAvailable;
  json::SetIfNotEmpty(j, "enginePath", s.EnginePath);
  json::SetIfNotEmpty(j, "engineSource", s.EngineSource);
  j["modelsDir"] = s.ModelsDir;
  Json models = Json::array();
  // Each element is converted by the WhisperModel overload above.
  for (const auto& m : s.Models) models.push_back(m);
  j["models"] = std::move(models);
  j["vad"] = Json{{"enabled", s.VadEnabled},
                  {"downloaded", s.VadDownloaded},
                  {"downloading", s.VadDownloading},
                  {"progress", s.VadProgress}};
  j["threads"] = s.Threads;
  j["threadsSetting"] = s.ThreadsSetting;
  j["threadsMax"] = s.ThreadsMax;
  j["threadsAuto"] = s.ThreadsAuto;
}

void to_json(Json& j, const ModelDownloadProgress& p) {
  j = Json::object();
  j["modelId"] = p.ModelID;
  j["percent"] = p.Percent;
  j["downloadedBytes"] = p.Downloaded;
  j["totalBytes"] = p.Total;
  j["done"] = p.Done;
  json::SetIfNotEmpty(j, "error", p.Error);
}

void to_json(Json& j, const TranscribeOptions& o) {
  j = Json::object();
  json::SetIfNotEmpty(j, "modelId", o.ModelID);
  j["smartSegment"] = o.SmartSegment;
  json::SetIfNotEmpty(j, "language", o.Language);
}

// Counts and durations that are not above zero are left out, so a reader must take a missing
// "pieces" or "totalMs" as not known yet.
void to_json(Json& j, const TranscribeProgress& p) {
  j = Json::object();
  j["videoId"] = p.VideoID;
  j["stage"] = p.Stage;
  j["percent"] = p.Percent;
  json::SetIfNotEmpty(j, "error", p.Error);
  json::SetIfNotEmpty(j, "language", p.Language);
  if (p.TotalMs > 0) j["totalMs"] = p.TotalMs;
  if (p.Pieces > 0) j["pieces"] = p.Pieces;
  if (p.PiecesDone > 0) j["piecesDone"] = p.PiecesDone;
  if (p.DoneMs > 0) j["doneMs"] = p.DoneMs;
}

// A null argument gives the default options, and a null field counts as absent. A field of the
// wrong type fails the whole call instead of falling back to its default.
Result<TranscribeOptions> TranscribeOptionsFromJson(const Json& j) {
  TranscribeOptions o;
  if (j.is_null()) return o;
  if (!j.is_object()) return Fail("transcribe options: expected an object");
  if (auto it = j.find("modelId"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return Fail("transcribe options: modelId must be a string");
    o.ModelID = it->get<std::string>();
  }
  if (auto it = j.find("smartSegment"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return Fail("transcribe options: smartSegment must be a boolean");
    o.SmartSegment = it->get<bool>();
  }
  if (auto it = j.find("language"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return Fail("transcribe options: language must be a string");
    // Trimmed and lowered before the check, so " EN " is accepted as "en"; "zh-cn" is refused
    // because of its hyphen.
    std::string lang = LowerAscii(TrimView(it->get<std::string>()));
    // A language code goes into the command line: letters only.
    if (lang.size() > 8 || lang.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) {
      return Fail("transcribe options: language must be a language code");
    }
    o.Language = std::move(lang);
  }
  return o;
}

ContentRangeCheck verifyContentRangeStart(std::string_view header, int64_t expected_start) {
  std::string_view h = TrimView(header);
  if (h.size() < 6 || LowerAscii(h.substr(0, 6)) != "bytes ") return {};
  std::string_view rest = TrimView(h.substr(6));
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return {};
  std::string_view range = rest.substr(0, slash);
  size_t dash = range.find('-');
  if (dash == std::string_view::npos || dash == 0) return {};
  auto start = ParseInt64(TrimView(range.substr(0, dash)));
  if (!start || *start != expected_start) return {};
  ContentRangeCheck out;
  out.ok = true;
  auto total = ParseInt64(TrimView(rest.substr(slash + 1)));
  if (total && *total > 0) out.total = *total;
  return out;
}

// Members are initialised in the order of their declaration, so options_, which moves from
// options, must be declared after the maps that copy their URLs from it.
Manager::Manager(const stdfs::path& app_data_dir, library::Store& store_ref,
                 toolchain::Manager& toolchain_ref, Options options)
    : modelsDir((app_data_dir / "models" / "whisper").string()),
      store(store_ref),
      toolchain(toolchain_ref),
      httpClient(UserAgent()),
      mirrorBase{{kMirrorHuggingFace, options.huggingface_base},
                 {kMirrorHFMirror, options.hf_mirror_base}},
      mirrorIndex{{kMirrorHuggingFace, options.huggingface_index},
                  {kMirrorHFMirror, options.hf_mirror_index}},
      vadBase{{kMirrorHuggingFace, options.huggingface_vad_base},
              {kMirrorHFMirror, options.hf_mirror_vad_base}},
      vadIndex{{kMirrorHuggingFace, options.huggingface_vad_index},
               {kMirrorHFMirror, options.hf_mirror_vad_index}},
      options_(std::move(options)) {}

// Surrounding blanks are ignored but case counts. The caller gets its own copy and may change it.
std::optional<WhisperModel> Manager::findModelSpec(std::string_view id) const {
  std::string_view want = TrimView(id);
  for (const auto& m : WithEnglishFlags()) {
    if (m.ID == want) return m;
  }
  return std::nullopt;
}

std::optional<WhisperModel> Manager::findDownloadable(std::string_view id) const {
  if (TrimView(id) == kVadModelID) return VadSpec();
  return findModelSpec(id);
}

// An empty string means the id is unknown; callers must test for it before using the path.
std::string Manager::modelPath(std::string_view id) const {
  auto spec = findDownloadable(id);
  if (!spec) return "";
  return (stdfs::path(modelsDir) / spec->FileName).string();
}

// Takes mu itself, so it is called outside the locked sections.
uint64_t Manager::currentMirrorGen() {
  std::lock_guard lock(mu);
  return mirrorGen;
}

// Falls back to the default when the setting is missing, blank or names a model that is not in the
// catalogue. The model returned need not be downloaded.
std::string Manager::ActiveModel() {
  auto v = store.GetSetting(kSettingActiveModel);
  if (v) {
    std::string_view id = TrimView(*v);
    if (!id.empty() && findModelSpec(id)) return std::string(id);
  }
  return kDefaultModelID;
}

lumaread::Status Manager::SetActiveModel(std::string_view id) {
  auto spec = findModelSpec(id);
  if (!spec) return Fail(UnknownModel(id));
  return store.SetSetting(kSettingActiveModel, spec->ID);
}

std::string Manager::Mirror() {
  auto v = store.GetSetting(kSettingMirror);
  if (v && *v == kMirrorHFMirror) return kMirrorHFMirror;
  return kMirrorHuggingFace;
}

// Any name other than the HF mirror's selects Hugging Face. The setting is stored before mirrorGen
// rises: DownloadModel reads the generation first and the URL second, so an attempt that sees the
// new generation also sees the new mirror.
lumaread::Status Manager::SetMirror(std::string_view name) {
  std::string next = LowerAscii(TrimView(name)) == kMirrorHFMirror ? kMirrorHFMirror : kMirrorHuggingFace;
  std::string previous = Mirror();
  LR_TRY(store.SetSetting(kSettingMirror, next));
  if (next == previous) return Ok();
  std::vector<std::function<void()>> cancels;
  {
    std::lock_guard lock(mu);
    ++mirrorGen;
    // Copied out so that no cancel function runs while mu is held.
    for (const auto& [id, cancel] : attemptCancels) cancels.push_back(cancel);
  }
  // Running downloads resume from their partial files on the new mirror.
  for (auto& cancel : cancels) cancel();
  return Ok();
}

// Uses the mirror selected at the moment of the call, which is why DownloadModel asks again on
// each attempt.
Result<std::string> Manager::ModelDownloadURL(std::string_view id) {
  auto spec = findDownloadable(id);
  if (!spec) return Fail(UnknownModel(id));
  const auto& bases = spec->ID == kVadModelID ? vadBase : mirrorBase;
  auto it = bases.find(Mirror());
  if (it == bases.end()) it = bases.find(kMirrorHuggingFace);
  std::string base = it != bases.end() ? it->second : std::string();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + spec->FileName;
}

// Looks only for a non-empty file under the final name. DownloadModel gives a file that name after
// its digest matched, so a ".part" file does not count.
bool Manager::IsModelDownloaded(std::string_view id) const {
  std::string path = modelPath(id);
  return !path.empty() && NonEmptyFileSize(path) > 0;
}

ASRStatus Manager::Status() {
  auto engine = toolchain.ResolveWhisperCLI();
  ASRStatus s;
  s.ActiveModel = ActiveModel();
  s.Mirror = Mirror();
  {
    std::lock_guard lock(mu);
    // Iterates by value, because the list is shared and the state filled in here belongs to this
    // answer alone.
    for (WhisperModel m : WithEnglishFlags()) {
      int64_t size = NonEmptyFileSize((stdfs::path(modelsDir) / m.FileName).string());
      if (size > 0) {
        m.Downloaded = true;
        m.SizeBytes = size;
      }
      if (activeDL.contains(m.ID)) {
        m.Downloading = true;
        auto p = dlProgress.find(m.ID);
        m.Progress = p != dlProgress.end() ? p->second : 0;
      }
      s.Models.push_back(std::move(m));
    }
    s.VadDownloaded = NonEmptyFileSize((stdfs::path(modelsDir) / kVadFileName).string()) > 0;
    if (activeDL.contains(kVadModelID)) {
      s.VadDownloading = true;
      auto p = dlProgress.find(kVadModelID);
      s.VadProgress = p != dlProgress.end() ? p->second : 0;
    }
  }
  s.VadEnabled = VadEnabled();
  s.ThreadsSetting = ThreadsSetting();
  s.ThreadsMax = AvailableProcessors();
  // Read once, so that the thread count in effect and the automatic one are worked out from the
  // same load.
  const double load = LoadAverage();
  s.Threads = ThreadsFor(s.ThreadsSetting, s.ThreadsMax, load);
  s.ThreadsAuto = ThreadsFor(0, s.ThreadsMax, load);
  s.EngineAvailable = engine.source != toolchain::kSourceMissing;
  s.EnginePath = engine.path;
  s.EngineSource = engine.source;
  s.ModelsDir = modelsDir;
  return s;
}

// Does not wait for a download already running elsewhere; that case comes back as the
// already-downloading error.
lumaread::Status Manager::EnsureModelReady(const Context::Ptr& ctx, std::string_view id,
                                           const DownloadProgressFn& progress) {
  if (IsModelDownloaded(id)) return Ok();
  return DownloadModel(ctx, id, progress);
}

// Expects the id as the catalogue spells it, the key under which DownloadModel registers itself.
// It only asks for the stop and returns at once; DeleteModel does its own waiting.
void Manager::CancelDownload(std::string_view id) {
  std::function<void()> cancel;
  {
    std::lock_guard lock(mu);
    auto it = activeDL.find(std::string(id));
    if (it != activeDL.end()) cancel = it->second;
  }
  if (cancel) cancel();
}

// On unless the setting is "0", so a missing setting means enabled.
bool Manager::VadEnabled() {
  auto v = store.GetSetting(kSettingVad);
  return !(v && TrimView(*v) == "0");
}

lumaread::Status Manager::SetVadEnabled(bool on) { return store.SetSetting(kSettingVad, on ? "1" : "0"); }

// 0 means automatic and also covers a missing, unreadable or out-of-range value. A stored count
// may exceed the processors present now; ThreadsFor then chooses automatically.
int Manager::ThreadsSetting() {
  auto v = store.GetSetting(kSettingThreads);
  if (!v) return 0;
  auto n = ParseInt64(TrimView(*v));
  if (!n || *n < 1 || *n > 1024) return 0;
  return static_cast<int>(*n);
}

lumaread::Status Manager::SetThreads(int n) {
  if (n < 0 || n > AvailableProcessors()) {
    return Fail(Error(fmt::format("thread count {} outside 0..{}", n, AvailableProcessors())));
  }
  return store.SetSetting(kSettingThreads, n == 0 ? "" : std::to_string(n));
}

int Manager::Threads() { return ThreadsFor(ThreadsSetting(), AvailableProcessors(), LoadAverage()); }

// Only a cancelled context gives an error. No configured list, a failed request, a status other
// than 200 or an unlisted file gives an empty optional, and the caller then relies on the
// download's headers.
Result<std::optional<PublishedFile>> Manager::publishedFile(const Context::Ptr& ctx, const WhisperModel& spec) {
  const auto& indexes = spec.ID == kVadModelID ? vadIndex : mirrorIndex;
  auto it = indexes.find(Mirror());
  if (it == indexes.end()) it = indexes.find(kMirrorHuggingFace);
  if (it == indexes.end() || it->second.empty()) return std::optional<PublishedFile>{};
  http::Request req;
  req.url = it->second;
  req.timeout = std::chrono::seconds(60);
  // The same 8 MiB that FindPublishedFile passes to ParseJson; change the two together.
  req.max_body_bytes = 8 << 20;
  auto res = httpClient.Do(ctx, req);
  if (!res) {
    if (ctx->Done()) return Fail(ctx->Err());
    log::Warnf("asr: file list for {} not read: {}", spec.FileName, res.error().message());
    return std::optional<PublishedFile>{};
  }
  if (res->status != 200) {
    log::Warnf("asr: file list {}: HTTP {}", it->second, res->status);
    return std::optional<PublishedFile>{};
  }
  auto found = FindPublishedFile(res->body, spec.FileName);
  if (!found) log::Warnf("asr: {} lists no SHA-256 for {}", it->second, spec.FileName);
  return found;
}

lumaread::Status Manager::DeleteModel(std::string_view id) {
  auto spec = findDownloadable(id);
  if (!spec) return Fail(UnknownModel(id));
  CancelDownload(spec->ID);
  {
    // Let a cancelled download leave first, so it cannot write its partial
    // file again after it was deleted. Cancellation aborts the transfer at
    // once; the bound only guards against a stuck file system.
    std::unique_lock lock(mu);
    // The entry is erased by the Cleanup object in DownloadModel, which also signals dlDone.
    dlDone.wait_for(lock, std::chrono::seconds(10), [&] { return !activeDL.contains(spec->ID); });
  }
  std::string final_path = modelPath(spec->ID);
  std::error_code ec;
  stdfs::remove(final_path + ".part", ec);
  ec.clear();
  // A file that is already gone is a success, so deleting twice does no harm. Failure to remove
  // the partial file is not reported.
  if (!stdfs::remove(final_path, ec) && ec && ec != std::errc::no_such_file_or_directory) {
    return Fail(fs::ErrnoError("remove", final_path, ec.value()));
  }
  return Ok();
}

// Runs on the caller's thread until the model is in place or the attempt has failed for good. Each
// pass of the loop makes one request; a pass is repeated after a mirror switch, or once with an
// empty partial file when the server rejects the resume position.
lumaread::Status Manager::DownloadModel(const Context::Ptr& ctx_in, std::string_view id_in,
                                        const DownloadProgressFn& progress) {
  auto spec = findDownloadable(id_in);
  if (!spec) return Fail(UnknownModel(id_in));
  const std::string id = spec->ID;
  if (auto made = fs::MakeDirs(modelsDir); !made) return Wrap("create models dir", made.error());

  const std::string final_path = (stdfs::path(modelsDir) / spec->FileName).string();
  // In the same directory as the final file, so the rename stays within one file system and
  // replaces the target in one step.
  const std::string part_path = final_path + ".part";

  Context::Ptr dl = Context::WithCancel(ctx_in ? ctx_in : Context::Background());
  {
    std::unique_lock lock(mu);
    // Test and registration share one lock, so two callers cannot both start the same model and
    // write to one partial file.
    if (activeDL.contains(id)) {
      lock.unlock();
      dl->Cancel();
      return Fail(ErrAlreadyDownloading());
    }
    activeDL[id] = [dl] { dl->Cancel(); };
    dlProgress[id] = 0;
  }
  // Undoes the registration on every way out. It is declared after the early return above, so a
  // refused second call does not erase the entries of the running download. The entries go before
  // the signal, so a waiting DeleteModel finds them gone.
  struct Cleanup {
    Manager* m;
    Context::Ptr dl;
    std::string id;
    ~Cleanup() {
      dl->Cancel();
      {
        std::lock_guard lock(m->mu);
        m->activeDL.erase(id);
        m->attemptCancels.erase(id);
        m->dlProgress.erase(id);
      }
      m->dlDone.notify_all();
    }
  } cleanup{this, dl, id};

  // The size and digest the mirror publishes, from its file list or else
  // from the download's own headers; nothing becomes usable without them.
  auto listed = publishedFile(dl, *spec);
  if (!listed) return Fail(listed.error());
  // The file list is read once and takes precedence on all attempts, even after a mirror switch.
  std::optional<PublishedFile> expected = *listed;

  // Allows one fresh start per call; without it a server that keeps rejecting ranges would loop
  // forever.
  bool restarted = false;
  // The size learnt by an attempt that a mirror switch broke off, used when the next partial
  // answer does not state one.
  int64_t last_total = 0;
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> last_report;

  while (!dl->Done()) {
    // Must be read before the URL; a switch between the two then shows up as a changed generation
    // below.
    const uint64_t gen = currentMirrorGen();
    auto url = ModelDownloadURL(id);
    if (!url) return Fail(url.error());
    // Picks up what an earlier attempt left behind, including one from a previous call.
    int64_t offset = NonEmptyFileSize(part_path);

    // A child of dl: SetMirror cancels this one request, while CancelDownload cancels dl and ends
    // the whole loop.
    Context::Ptr attempt = Context::WithCancel(dl);
    {
      std::unique_lock lock(mu);
      // The generation is compared under the lock that also registers the cancel function.
      // Otherwise a switch just before registration would find nothing to cancel, and the request
      // would go on with the old mirror.
      if (mirrorGen != gen) {
        lock.unlock();
        attempt->Cancel();
        continue;
      }
      attemptCancels[id] = [attempt] { attempt->Cancel(); };
    }

    // What the response's status and headers decided.
    enum class Verdict { kNone, kWrite, kRestart416, kBadRange, kStatus, kNoChecksum, kOpenFailed };
    // The header callback records its decision here and stops the transfer by returning false; the
    // switch after the request acts on it.
    Verdict verdict = Verdict::kNone;
    int status = 0;
    std::string content_range;
    std::optional<Error> open_error;
    std::optional<Error> write_error;
    int fd = -1;
    int64_t total = 0;
    int64_t flushed = 0;  // bytes of the partial file handed to write-back

    http::Request req;
    req.url = *url;
    req.timeout = options_.http_timeout;
    req.stall_timeout = options_.stall_timeout;
    if (offset > 0) req.range_start = offset;
    // On a redirect the hub sends the digest with the first answer only.
    std::optional<PublishedFile> sent;
    req.on_redirect = [&](const http::Response& r) {
      if (!sent) sent = PublishedFileFromHeaders(r);
    };
    req.on_headers = [&](const http::Response& r) {
      status = r.status;
      if (!sent) sent = PublishedFileFromHeaders(r);
      int flags = 0;
      // The server has nothing from this offset on, for instance when the partial file is already
      // 1000 of 1000 bytes long. The file is dropped and fetched again from the start.
      if (r.status == 416 && offset >= 1 && !restarted) {
        verdict = Verdict::kRestart416;
        return false;
      }
      // A 200 answer carries the whole file even if a range was asked for, so the old partial data
      // must be truncated, not appended to.
      if (r.status == 200 || (r.status == 206 && offset < 1)) {
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        total = r.content_length;
        offset = 0;
      } else if (r.status == 206) {
        content_range = r.Header("content-range");
        auto check = verifyContentRangeStart(content_range, offset);
        if (!check.ok) {
          verdict = Verdict::kBadRange;
          return false;
        }
        flags = O_WRONLY | O_CREAT | O_APPEND;
        total = check.total;
        // Without a total in Content-Range, the remaining length is added to what is on disk:
        // offset 300 with 700 bytes to come gives 1000.
        if (total < 1) total = r.content_length >= 1 ? offset + r.content_length : last_total;
      } else {
        verdict = Verdict::kStatus;
        return false;
      }
      // Headers supply the digest only when the file list gave none; with neither source the body
      // is not fetched at all.
      if (!listed->has_value()) {
        if (!sent) {
          verdict = Verdict::kNoChecksum;
          return false;
        }
        expected = sent;
      }
      // Opened only after every check has passed, so a rejected answer leaves the existing partial
      // file as it was.
      fd = ::open(part_path.c_str(), flags | O_CLOEXEC, 0644);
      if (fd < 0) {
        open_error = fs::ErrnoError("open", part_path, errno);
        verdict = Verdict::kOpenFailed;
        return false;
      }
      flushed = offset;
      verdict = Verdict::kWrite;
      return true;
    };
    req.on_body = [&](std::string_view chunk) {
      if (chunk.empty()) return true;
      if (auto w = fs::WriteAll(fd, chunk, part_path); !w) {
        write_error = Error::Wrap("write model file", w.error());
        return false;
      }
      offset += static_cast<int64_t>(chunk.size());
      // Start writing back what has arrived, so the sync before the rename
      // does not wait for gigabytes at the end.
      if (offset - flushed >= kWritebackStep) {
        ::sync_file_range(fd, flushed, offset - flushed, SYNC_FILE_RANGE_WRITE);
        flushed = offset;
      }
      // An unknown total shows as 0 percent while the byte count still grows.
      double percent = total >= 1 ? static_cast<double>(offset) * 100.0 / static_cast<double>(total) : 0;
      {
        std::lock_guard lock(mu);
        dlProgress[id] = percent;
      }
      auto now = Clock::now();
      // Called without holding mu, so the callback may itself ask for Status(). The first chunk is
      // reported at once, later ones no more often than the configured interval.
      if (progress && (!last_report || now - *last_report >= options_.progress_interval)) {
        last_report = now;
        progress(ModelDownloadProgress{id, percent, offset, total, false, {}});
      }
      return true;
    };

    // The callbacks refer to local variables of this pass, so they are valid only while this call
    // runs.
    auto res = httpClient.Do(attempt, req);
    attempt->Cancel();
    {
      std::lock_guard lock(mu);
      attemptCancels.erase(id);
    }

    switch (verdict) {
      // Tried again only if the mirror changed and the download itself was not cancelled; any
      // other failure is final.
      case Verdict::kNone: {
        // Transport failure before any answer.
        if (!dl->Done() && currentMirrorGen() != gen) continue;
        return Wrap("download " + spec->Name, res ? Error("no response") : res.error());
      }
      // With the partial file gone, the next pass asks for no range, and a second 416 is then
      // reported as a plain HTTP error.
      case Verdict::kRestart416: {
        std::error_code ec;
        stdfs::remove(part_path, ec);
        restarted = true;
        continue;
      }
      case Verdict::kBadRange:
        if (restarted) {
          return Fail(Error("download " + spec->Name + ": unexpected Content-Range " +
                            QuoteText(content_range)));
        }
        {
          std::error_code ec;
          stdfs::remove(part_path, ec);
        }
        restarted = true;
        continue;
      case Verdict::kStatus:
        return Fail(Error("download " + spec->Name + ": HTTP " + std::to_string(status)));
      case Verdict::kNoChecksum:
        log::Warnf("asr: neither the file list nor the download of {} gives a SHA-256", spec->FileName);
        return Fail(Error(kErrNoChecksum));
      case Verdict::kOpenFailed:
        return Wrap("create model temp file", *open_error);
      case Verdict::kWrite:
        break;
    }

    // The body was copied (or broke off) into the partial file.
    std::optional<Error> copy_error;
    bool retry = false;
    // A failed write comes first, because the transfer was broken off on account of it and its own
    // error would hide the cause.
    if (write_error) {
      copy_error = write_error;
    } else if (!res) {
      // With an unchanged generation the failure is real and ends the call. The partial file
      // stays, so a later call can resume it.
      if (dl->Done() || currentMirrorGen() == gen) {
        copy_error = dl->Done() ? dl->Err() : res.error();
      } else {
        retry = true;  // the mirror was switched during the body
      }
    }
    std::optional<Error> close_error;
    // The data must reach the disk before the rename, or a power loss could leave an incomplete
    // file under the final name.
    if (!copy_error && !retry && ::fdatasync(fd) != 0) {
      close_error = fs::ErrnoError("sync", part_path, errno);
    }
    // The file is open only under the kWrite verdict, so this one close covers every path, retry
    // included.
    if (::close(fd) != 0 && !close_error) close_error = fs::ErrnoError("close", part_path, errno);
    if (retry) {
      last_total = total;
      continue;
    }
    if (copy_error) return Fail(*copy_error);
    if (close_error) return Fail(*close_error);
    // An empty answer or a body shorter than the announced size is no model:
    // never report it as downloaded. A short file stays for a resume.
    if (offset < 1) {
      std::error_code ignored;
      stdfs::remove(part_path, ignored);
      return Fail(Error("download " + spec->Name + ": empty response"));
    }
    // Skipped when the total is unknown; VerifyFile still compares the size with the published
    // one.
    if (total >= 1 && offset < total) {
      return Fail(Error("download " + spec->Name + ": incomplete body (" + std::to_string(offset) + " of " +
                        std::to_string(total) + " bytes)"));
    }

    // Reads the whole file back, because it may hold bytes from earlier attempts or another mirror
    // that a digest of this transfer alone would miss. A cancel keeps the partial file; a mismatch
    // deletes it, since resuming from wrong bytes could not produce the right digest.
    if (auto verified = VerifyFile(dl, part_path, *expected); !verified) {
      if (dl->Done()) return Fail(dl->Err());
      log::Warnf("asr: {} failed verification: {}", spec->FileName, verified.error().message());
      std::error_code ignored;
      stdfs::remove(part_path, ignored);
      return Fail(Error(kErrModelVerifyFailed));
    }
    std::error_code ec;
    stdfs::rename(part_path, final_path, ec);
    if (ec) return Fail(fs::ErrnoError("rename", part_path, ec.value()));
    // Makes the new model active only if the selected one is not on disk, so a first download is
    // usable at once and a working choice is left alone.
    if (id != kVadModelID && !IsModelDownloaded(ActiveModel())) {
      (void)SetActiveModel(id);
    }
    if (progress) progress(ModelDownloadProgress{id, 100, offset, total, true, {}});
    // The small voice-activity model comes with the first speech model; a
    // failure here leaves transcription without it, not the model unusable.
    if (id != kVadModelID && !IsModelDownloaded(kVadModelID)) {
      // Passing dl means that cancelling the speech model stops this download too. The recursion
      // goes one level deep, because the voice-activity id fails the condition above. Its progress
      // goes to the same callback under its own id, and the speech model stays registered as
      // downloading until it ends.
      if (auto vad = DownloadModel(dl, kVadModelID, progress); !vad && !vad.error().Is(kErrAlreadyDownloading)) {
        log::Warnf("asr: voice-activity model not downloaded: {}", vad.error().message());
      }
    }
    return Ok();
  }
  // Reached when the download was cancelled before an attempt could start, for example between two
  // passes.
  return Fail(dl->Err());
}

}  // namespace lumaread::asr
