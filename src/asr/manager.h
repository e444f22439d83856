#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/http_client.h"
#include "core/json.h"
#include "library/records.h"
#include "library/store.h"
#include "toolchain/manager.h"

namespace lumaread::asr {

// One entry of the fixed model catalogue, with its state on this machine.
struct WhisperModel {
  std::string ID;
  std::string Name;
  std::string FileName;
  std::string SizeLabel;
  int SpeedScore = 0;     // 1-5
  int AccuracyScore = 0;  // 1-5
  bool Recommended = false;  // omitted from JSON when false
  bool EnglishOnly = false;  // an English-only model; omitted from JSON when false
  bool Downloaded = false;   // file exists, is not a folder, more than 0 bytes
  int64_t SizeBytes = 0;     // omitted when 0
  bool Downloading = false;
  double Progress = 0;  // 0-100 while downloading
};

struct ASRStatus {
  std::string ActiveModel;
  std::string Mirror;
  bool EngineAvailable = false;
  std::string EnginePath;    // omitted when empty
  std::string EngineSource;  // omitted when empty
  std::string ModelsDir;
  std::vector<WhisperModel> Models;  // catalogue order
  // Voice-activity detection: the switch and the state of its model file.
  bool VadEnabled = true;
  bool VadDownloaded = false;
  bool VadDownloading = false;
  double VadProgress = 0;
  int Threads = 1;         // what a run passes to the speech program
  int ThreadsSetting = 0;  // the stored override; 0: automatic
  int ThreadsMax = 1;      // processors available to this process
  int ThreadsAuto = 1;     // what the automatic choice gives now
};

struct ModelDownloadProgress {
  std::string ModelID;
  double Percent = 0;
  int64_t Downloaded = 0;  // bytes in the partial file, earlier attempts included
  int64_t Total = 0;       // <= 0 when unknown
  bool Done = false;
  std::string Error;  // omitted when empty; set by the desktop service only
};

struct TranscribeOptions {
  std::string ModelID;  // empty: the active model
  bool SmartSegment = false;
  // Spoken language: empty detects it (a non-English video then stops with
  // kErrNotEnglish so the user can choose); "en" or a detected code goes on.
  std::string Language;
};

struct TranscribeProgress {
  std::string VideoID;
  // "queued" (waits for another run), "extracting", "transcribing", "saving",
  // "ready", "failed", "canceled"
  std::string Stage;
  double Percent = 0;
  std::string Error;  // omitted when empty
  std::string Language;  // the detected spoken language, once known; omitted when empty
  // A long recording goes in pieces (each omitted when 0): the length of the
  // recording, how many pieces, how many are done and where the done part ends.
  int64_t TotalMs = 0;
  int Pieces = 0;
  int PiecesDone = 0;
  int64_t DoneMs = 0;
};

void to_json(Json& j, const WhisperModel& m);
void to_json(Json& j, const ASRStatus& s);
void to_json(Json& j, const ModelDownloadProgress& p);
void to_json(Json& j, const TranscribeOptions& o);
void to_json(Json& j, const TranscribeProgress& p);
// Missing keys keep their defaults; a value of the wrong type is an error.
Result<TranscribeOptions> TranscribeOptionsFromJson(const Json& j);

using DownloadProgressFn = std::function<void(const ModelDownloadProgress&)>;
using TranscribeProgressFn = std::function<void(const TranscribeProgress&)>;

inline constexpr const char* kMirrorHuggingFace = "huggingface";
inline constexpr const char* kMirrorHFMirror = "hf-mirror";
inline constexpr const char* kDefaultModelID = "large-v3-turbo-q5_0";
inline constexpr const char* kSettingActiveModel = "asr.active_model";
inline constexpr const char* kSettingMirror = "asr.mirror";
inline constexpr const char* kSettingVad = "asr.vad";          // "0" turns it off
inline constexpr const char* kSettingThreads = "asr.threads";  // 1..n; missing: automatic
// The voice-activity model, downloaded beside the speech models.
inline constexpr const char* kVadModelID = "silero-vad";
inline constexpr const char* kVadFileName = "ggml-silero-v5.1.2.bin";

// Short user-facing errors (the page translates them); details go to the log.
inline constexpr const char* kErrModelDamaged = "模型文件已损坏，请重新下载。";
inline constexpr const char* kErrModelVerifyFailed = "下载的模型未通过校验，已删除，请重新下载。";
inline constexpr const char* kErrNoChecksum = "下载源未提供模型的校验值，无法确认文件完整。";
inline constexpr const char* kErrNoAudio = "该视频没有音轨。";
inline constexpr const char* kErrAudioFailed = "无法读取该视频的音频。";
inline constexpr const char* kErrRecognitionFailed = "语音识别失败，详情见日志。";
// "asr_not_english: <code>": the video is not in English; the page offers to
// go on in that language or stop.
inline constexpr const char* kErrNotEnglish = "asr_not_english";

// The done part of a run in pieces, in its staging folder: one JSON document
// (so that its cues and word timings always match), replaced after each piece.
inline constexpr const char* kPartialTranscriptFile = "transcript.partial.json";

// Tag of the shared "model is already downloading" error.
inline constexpr const char* kErrAlreadyDownloading = "asr.already_downloading";
// Message of a cancelled transcription (the page translates it).
inline constexpr const char* kErrTranscriptionCanceled = "语音识别已取消";
Error ErrAlreadyDownloading();

// The catalogue in its order (state fields unset): the seven multilingual
// models, then the English-only ones.
const std::vector<WhisperModel>& Catalogue();

// Processors this process may run on (at least 1).
int AvailableProcessors();
// Threads for the speech program: the setting when it is 1..available, else
// the processors not busy with other work (load: the one-minute load average)
// but one for the interface, never fewer than a quarter of them (at least 1).
// The speech program's threads wait for each other by spinning: more threads
// than idle processors make it many times slower, not a little.
int ThreadsFor(int setting, int available, double load = 0);
// The one-minute load average (0 when unknown).
double LoadAverage();

// One file of a mirror's published listing: its size and SHA-256.
struct PublishedFile {
  int64_t size = 0;
  std::string sha256;  // lower-case hex
};
// Reads a file's entry from a repository listing (an array of {path, size,
// lfs: {oid, size}}); nothing when absent or without a SHA-256.
std::optional<PublishedFile> FindPublishedFile(std::string_view listing_json, std::string_view file_name);
// The size and SHA-256 a hub sends with an LFS file ("X-Linked-Size", and
// "X-Linked-Etag", the quoted digest), from one response's headers; nothing
// unless both are there and well formed.
std::optional<PublishedFile> PublishedFileFromHeaders(const http::Response& response);
// Checks a finished file against its published size and digest.
lumaread::Status VerifyFile(const Context::Ptr& ctx, const std::string& path, const PublishedFile& expected);

struct Options {
  // Base URLs of the two mirrors; base + "/" + file name downloads a model.
  std::string huggingface_base = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";
  std::string hf_mirror_base = "https://hf-mirror.com/ggerganov/whisper.cpp/resolve/main";
  // The repository listings with each file's size and SHA-256.
  std::string huggingface_index = "https://huggingface.co/api/models/ggerganov/whisper.cpp/tree/main";
  std::string hf_mirror_index = "https://hf-mirror.com/api/models/ggerganov/whisper.cpp/tree/main";
  // The voice-activity model's repository on the same two hosts.
  std::string huggingface_vad_base = "https://huggingface.co/ggml-org/whisper-vad/resolve/main";
  std::string hf_mirror_vad_base = "https://hf-mirror.com/ggml-org/whisper-vad/resolve/main";
  std::string huggingface_vad_index = "https://huggingface.co/api/models/ggml-org/whisper-vad/tree/main";
  std::string hf_mirror_vad_index = "https://hf-mirror.com/api/models/ggml-org/whisper-vad/tree/main";
  // Covers the whole body of one attempt.
  std::chrono::milliseconds http_timeout = std::chrono::seconds(3600);
  // An attempt that receives nothing for this long fails (zero: never).
  std::chrono::milliseconds stall_timeout = std::chrono::seconds(60);
  std::chrono::milliseconds progress_interval{150};
};

struct ResolvedModel {
  std::string id;
  std::string path;
};

// The speech models (catalogue, mirrors, downloads) and transcription runs.
// One per process; every method may be called from any thread.
class Manager {
 public:
  Manager(const std::filesystem::path& app_data_dir, library::Store& store,
          toolchain::Manager& toolchain, Options options = {});
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  ASRStatus Status();

  std::string ActiveModel();
  lumaread::Status SetActiveModel(std::string_view id);
  std::string Mirror();
  lumaread::Status SetMirror(std::string_view name);
  Result<std::string> ModelDownloadURL(std::string_view id);
  bool IsModelDownloaded(std::string_view id) const;

  // Returns at once when the model is downloaded, else downloads it.
  lumaread::Status EnsureModelReady(const Context::Ptr& ctx, std::string_view id,
                                    const DownloadProgressFn& progress);
  // Blocks until the model is downloaded, fails or is cancelled.
  lumaread::Status DownloadModel(const Context::Ptr& ctx, std::string_view id,
                                 const DownloadProgressFn& progress = nullptr);
  void CancelDownload(std::string_view id);
  lumaread::Status DeleteModel(std::string_view id);

  bool VadEnabled();
  lumaread::Status SetVadEnabled(bool on);
  int ThreadsSetting();  // 0: automatic
  lumaread::Status SetThreads(int n);  // 0 returns to automatic
  int Threads();

  // Transcription (transcribe.cpp): one run at a time.
  Result<std::optional<library::VideoItem>> TranscribeVideoWithOptions(
      const Context::Ptr& ctx, std::string_view video_id, const TranscribeOptions& options,
      const TranscribeProgressFn& progress = nullptr);
  Result<std::optional<library::VideoItem>> TranscribeVideo(
      const Context::Ptr& ctx, std::string_view video_id,
      const TranscribeProgressFn& progress = nullptr);
  // Cancels the running or waiting runs of the video: the child program is
  // killed, the staging folder removed, the record left as it was, and the run
  // reports "canceled" and fails with kErrTranscriptionCanceled. False when none ran.
  bool CancelTranscription(std::string_view video_id);
  // The running transcription of the video as far as it got: the latest
  // report's fields and, once a piece is done, "srt" and "words" (the cues and
  // word timings of the done part, on the video's timeline). Nothing when no
  // run of the video is going on.
  std::optional<Json> TranscriptionPartial(std::string_view video_id);

  const std::string& ModelsDir() const { return modelsDir; }

  // Building blocks (and test hooks).
  std::optional<WhisperModel> findModelSpec(std::string_view id) const;
  // A catalogue model or the voice-activity model.
  std::optional<WhisperModel> findDownloadable(std::string_view id) const;
  std::string modelPath(std::string_view id) const;  // empty for an unknown id
  uint64_t currentMirrorGen();
  Result<ResolvedModel> resolveDownloadedModel(std::string_view requested);

 private:
  std::string modelsDir;
  library::Store& store;
  toolchain::Manager& toolchain;
  http::Client httpClient;
  std::map<std::string, std::string> mirrorBase;
  std::map<std::string, std::string> mirrorIndex;
  std::map<std::string, std::string> vadBase;
  std::map<std::string, std::string> vadIndex;
  // From the mirror's file list; nothing when the list cannot be read or
  // lacks the file (the download's own headers may still carry it).
  Result<std::optional<PublishedFile>> publishedFile(const Context::Ptr& ctx, const WhisperModel& spec);
  std::mutex mu;  // guards the three maps below and mirrorGen
  std::map<std::string, std::function<void()>> activeDL;
  std::map<std::string, std::function<void()>> attemptCancels;
  std::map<std::string, double> dlProgress;
  uint64_t mirrorGen = 0;
  std::mutex transcribeM;  // one transcription at a time
  std::mutex runsM;        // guards runs
  std::multimap<std::string, Context::Ptr> runs;  // running and waiting, by video id
  std::map<std::string, TranscribeProgress> lastReports;  // with runsM, while runs has the video

  std::condition_variable dlDone;  // with mu: a download left activeDL
  Options options_;
};

// "bytes <start>-<end>/<total>": matches when <start> equals expected_start;
// total is 0 when absent, "*", unparsable or not positive.
struct ContentRangeCheck {
  bool ok = false;
  int64_t total = 0;
};
ContentRangeCheck verifyContentRangeStart(std::string_view header, int64_t expected_start);

// Percentage of a whisper-cli "-pp" progress line ("... progress = 45%").
std::optional<int> parseWhisperProgressPercent(std::string_view line);
// The spoken language in a whisper-cli "auto-detected language: xx" line.
std::optional<std::string> parseDetectedLanguage(std::string_view line);
// The speech program's arguments after its path, in order.
std::vector<std::string> WhisperArguments(const std::string& model, const std::string& audio,
                                          const std::string& language, int threads,
                                          const std::string& dtw_preset, const std::string& vad_model,
                                          const std::string& out_base);
// The same for several inputs in one run, each with its output base.
std::vector<std::string> WhisperArguments(const std::string& model, const std::vector<std::string>& audio,
                                          const std::string& language, int threads,
                                          const std::string& dtw_preset, const std::string& vad_model,
                                          const std::vector<std::string>& out_base);
// Alignment-heads preset for "-dtw" (empty when the model has none).
std::string dtwPresetForModel(std::string_view model_id);

}  // namespace lumaread::asr
