#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/secret.h"
#include "library/records.h"

namespace lumaread::library {

namespace stdfs = std::filesystem;

// The two-method settings view handed to components that need only settings.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // A missing key reads as "" with no error.
  virtual Result<std::string> GetSetting(std::string_view key) = 0;
  virtual Status SetSetting(std::string_view key, std::string_view value) = 0;
};

// Refusals of a new library folder; the front end's catalogue translates them.
inline constexpr std::string_view kLibraryDirNotFolder = "所选路径不是文件夹";
inline constexpr std::string_view kLibraryDirInsideLibrary = "不能选择当前视频库内的文件夹";
inline constexpr std::string_view kLibraryDirReadOnly = "所选文件夹位于只读磁盘上";
inline constexpr std::string_view kLibraryDirNotWritable = "所选文件夹无法写入";

// Settings keys that carry secrets; their values are protected at rest.
inline constexpr std::string_view kSettingLibraryDir = "library_dir";
inline constexpr std::string_view kSettingBridgeToken = "bridge_token";
inline constexpr std::string_view kSettingAuthSession = "auth.session.v1";
// The account server the user chose (a base URL); empty: the build's default.
inline constexpr std::string_view kSettingAuthServer = "auth.server.v1";
inline constexpr std::string_view kSettingAIProviders = "ai.providers.v1";
// The account that owns the vocabulary table, and the lists of the others.
inline constexpr std::string_view kSettingVocabOwner = "vocab.owner.v1";
inline constexpr std::string_view kSettingVocabArchivePrefix = "vocab.archive.";
// Translation runs: the per-exchange limit in seconds for local and custom
// endpoints, and the glossary (a JSON list of {term, translation}).
inline constexpr std::string_view kSettingAITimeout = "ai.timeout.v1";
inline constexpr std::string_view kSettingAIGlossary = "ai.glossary.v1";
bool IsSecretSettingKey(std::string_view key);

inline constexpr const char* kDatabaseFileName = "lumaread.db";
inline constexpr const char* kItemFileName = "item.json";
inline constexpr const char* kManifestFileName = "library.json";
inline constexpr const char* kPartialDirName = ".partial";
inline constexpr const char* kMediaFileName = "video.mp4";
inline constexpr const char* kCoverFileName = "cover.jpg";

class Database;  // the single SQLite connection (store_db.h)

// The library database: videos, download tasks, settings and vocabulary, plus
// the library folder that mirrors the video rows. One connection; statements
// are serialised on it, so the store may be shared by every thread.
class Store : public SettingsStore {
 public:
  struct Options {
    // Protects secret-bearing settings. When null, a key file "secret.key"
    // beside the database is used.
    std::shared_ptr<secret::Protector> protector;
    // Current time in Unix milliseconds; the system clock when empty.
    std::function<int64_t()> now;
  };

  // Creates the database folder and the default library folder, opens the
  // database (WAL, busy timeout 5000 ms, foreign keys on) and brings the
  // schema up to date.
  static Result<std::unique_ptr<Store>> Open(const stdfs::path& db_path,
                                             const stdfs::path& default_library_dir,
                                             Options options = {});
  ~Store() override;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Closes the connection; later calls fail with "sql: database is closed".
  Status Close();

  // --- settings ---
  Result<std::string> GetSetting(std::string_view key) override;
  Status SetSetting(std::string_view key, std::string_view value) override;
  // Removes the row; reads the same as an empty value afterwards.
  Status DeleteSetting(std::string_view key);
  // The 48-hex-character token of the bridge, created on first use.
  Result<std::string> GetOrCreateBridgeToken();
  const stdfs::path& DefaultLibraryDir() const { return default_library_dir_; }
  // The library_dir setting, or the default when it is empty or unreadable.
  stdfs::path LibraryDir();

  // --- videos ---
  // Stamps the times, writes the row, then (best effort) the item file, the
  // manifest and the removal of the video's failed/canceled tasks. Returns the
  // item as stamped.
  Result<VideoItem> UpsertVideo(VideoItem item);
  Result<std::optional<VideoItem>> GetVideo(std::string_view video_id);
  // Newest updated_at first.
  Result<std::vector<VideoItem>> ListVideos();
  // One stretch of the library in the order the library screen shows for
  // `sort` ("recent": when added, "duration", "size"; another sort is refused),
  // ties by when added, then as ListVideos lists them; with the library's size.
  struct VideoPage {
    int64_t total = 0;
    std::vector<VideoItem> items;
  };
  Result<VideoPage> ListVideosPage(int64_t offset, int64_t limit, std::string_view sort, bool descending);
  Status DeleteVideo(std::string_view video_id, bool remove_files);
  // Fails with "标题不能为空" for a blank title and "video not found".
  Result<VideoItem> RenameVideo(std::string_view video_id, std::string_view title);

  // --- tasks ---
  // Returns the task as stored (its first CreatedAt, UpdatedAt now).
  Result<DownloadTask> UpsertTask(DownloadTask task);
  Result<std::optional<DownloadTask>> GetTask(std::string_view id);
  Result<std::optional<DownloadTask>> GetLatestTaskByVideoID(std::string_view video_id);
  // Newest first; a limit of 0 or less means 50.
  Result<std::vector<DownloadTask>> ListTasks(int limit);
  Status DeleteTask(std::string_view id);
  Result<std::vector<std::string>> DeleteInactiveTasksByVideoID(std::string_view video_id);
  Result<std::vector<std::string>> ClearInactiveTasks();
  // Removes failed/canceled tasks of videos that are in the library.
  Status CleanupStaleTasks();
  // Marks every active task failed with kInterruptedMessage (start-up only).
  Status MarkInterruptedTasksFailed();

  // --- library folder ---
  Status SetLibraryDir(std::string_view path);
  Status ResetLibraryDir();
  stdfs::path PartialDir();
  Status CleanupPartialDir();
  // As above, but keeps the staging folders named in keep (interrupted
  // downloads that may resume from their partial files).
  Status CleanupPartialDir(const std::set<std::string>& keep);
  Status ReconcileLibraryDir();
  Status WriteLibraryManifest();
  // Waits for a manifest write that deletions left running in the background.
  void FlushLibraryManifest();

  // --- vocabulary ---
  Result<std::string> GetVocabularyJSON();
  Status ReplaceVocabularyJSON(std::string_view text);
  // Saves a window's whole list made from base, the list it last read or
  // wrote. Only the words the list added, changed or removed since base are
  // applied; every other word keeps what is stored now. So a window holding
  // an older list never undoes writes made after its read (words a sync
  // pulled, another window's save). One transaction. Returns the list as
  // stored afterwards when it differs from text (the window should adopt it),
  // nullopt when the store now holds exactly the entries of text.
  Result<std::optional<std::string>> MergeVocabularyJSON(std::string_view text, std::string_view base);
  // Puts the vocabulary of account user_id in place, in one transaction: the
  // current list is archived under the recorded owner (vocab.archive.<id>),
  // the new owner's archive (empty the first time) becomes the list, and
  // vocab.owner.v1 names the new owner. With no owner recorded yet, the list
  // stays and becomes the account's. An empty id changes nothing.
  Status SwitchVocabularyOwner(std::string_view user_id);

  // --- vocabulary sync ---
  // Every write of the vocabulary table moves its version on; the account
  // sync reads the entries with the version and writes its merge back only if
  // nothing else wrote in between, so a page's save is never overwritten.
  struct VocabularySnapshot {
    std::vector<std::pair<std::string, std::string>> entries;  // word, payload as stored
    uint64_t version = 0;
  };
  Result<VocabularySnapshot> ReadVocabularyEntries();
  struct VocabularySyncWrite {
    std::vector<std::pair<std::string, std::string>> put;  // word, entry text
    std::vector<std::string> remove;
    std::vector<std::pair<std::string, std::string>> settings;  // plain (not secret) keys
  };
  // Applies w in one transaction when the vocabulary is still at version and
  // returns the version it is at afterwards; nullopt (nothing written) when
  // it moved on.
  Result<std::optional<uint64_t>> CommitVocabularySync(uint64_t version, const VocabularySyncWrite& w);

 private:
  Store(std::unique_ptr<Database> db, stdfs::path default_library_dir, Options options);
  int64_t Now() const;
  Status migrate();
  // Moves secret values sealed under an older key to the current one.
  void resealSecrets();
  Status ensureVideoColumn(std::string_view name, std::string_view definition);
  // Writes the row; item.CreatedAt becomes the stored creation time.
  Status upsertVideoRecord(VideoItem& item);
  // Upserts all in one transaction; keeps in items only those saved and
  // returns their number.
  size_t upsertVideoRecords(std::vector<VideoItem>& items);
  void writeItemFile(const VideoItem& item);
  // The manifest lists every video, so writing it per deletion makes a run
  // of deletions quadratic: deletions ask for a write in the background, and
  // the asks that come while one runs make one more write.
  void scheduleManifestWrite();

  std::unique_ptr<Database> db_;
  uint64_t vocab_version_ = 0;  // guarded by the connection's lock
  stdfs::path default_library_dir_;
  Options options_;
  std::mutex manifest_write_mu_;  // one manifest write at a time, in order
  std::mutex manifest_mu_;
  std::condition_variable manifest_cv_;
  bool manifest_dirty_ = false;    // guarded by manifest_mu_
  bool manifest_writing_ = false;  // guarded by manifest_mu_
  std::thread manifest_thread_;    // guarded by manifest_mu_
};

// The folder name of a video: the sanitised title and "[id]", or the bare id
// (or "video" for a blank id) when the title gives nothing of its own.
std::string BuildVideoFolderName(std::string_view title, std::string_view video_id);

// Title cleaning used by BuildVideoFolderName: separators and white space
// collapse to single spaces, ends lose spaces and dots, at most 80 runes.
std::string sanitizeFolderTitle(std::string_view title);

// True when name is a plain file name: not empty, not "." or "..", no path
// separator and no NUL.
bool IsPlainFileName(std::string_view name);

// The word of a vocabulary entry the store would accept (an object with a
// non-empty normalizedWord and whole-number times); nullopt otherwise.
std::optional<std::string> VocabularyEntryWord(std::string_view entry);

}  // namespace lumaread::library
