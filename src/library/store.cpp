/*
 * Persists videos, download tasks and settings in one SQLite database and copies video changes out
 * to files in the library folder. Store::Open must finish schema migration before secrets are
 * resealed, because resealing reads the settings table. Each query takes the connection lock for
 * itself, and file work and sealing run after that lock is released. Rows pass through fixed
 * column lists whose order the read and bind code shares. A saved video writes the manifest at
 * once, while a deletion hands it to a background thread that the destructor and Close wait for.
 */
#include "library/store.h"

#include <algorithm>
#include <chrono>

#include "core/crypto.h"
#include "core/fs.h"
#include "core/log.h"
#include "library/internal.h"
#include "library/store_db.h"

namespace lumaread::library {

namespace {

// Runs on each open, so every statement has to be harmless on a database that already has the
// tables. IF NOT EXISTS leaves an existing table as it is, so a column added to this text never
// reaches older databases. That is why cover_path and subtitles_json are missing here and are
// added by migrate through ensureVideoColumn.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS videos (
  video_id TEXT PRIMARY KEY,
  source_url TEXT NOT NULL,
  title TEXT NOT NULL,
  channel TEXT NOT NULL DEFAULT '',
  duration_sec INTEGER NOT NULL DEFAULT 0,
  thumbnail_url TEXT NOT NULL DEFAULT '',
  folder_path TEXT NOT NULL,
  media_path TEXT NOT NULL,
  media_size INTEGER NOT NULL DEFAULT 0,
  video_codec TEXT NOT NULL DEFAULT '',
  audio_codec TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS download_tasks (
  id TEXT PRIMARY KEY,
  video_id TEXT NOT NULL,
  url TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  channel TEXT NOT NULL DEFAULT '',
  thumbnail_url TEXT NOT NULL DEFAULT '',
  quality TEXT NOT NULL DEFAULT '1080p',
  status TEXT NOT NULL,
  stage TEXT NOT NULL DEFAULT '',
  progress REAL NOT NULL DEFAULT 0,
  speed TEXT NOT NULL DEFAULT '',
  eta TEXT NOT NULL DEFAULT '',
  error_message TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_download_tasks_video_id ON download_tasks(video_id, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_download_tasks_updated_at ON download_tasks(updated_at DESC);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS vocabulary (
  normalized_word TEXT PRIMARY KEY,
  payload TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_vocabulary_updated_at ON vocabulary(updated_at DESC);
)sql";

// The order is a contract: ReadVideo reads these columns by 0-based index and UpsertVideoRow binds
// them by 1-based parameter. For example media_size is column 9 when read and parameter 10 when
// bound. A change here needs both changed with it. It is a macro so that it joins the neighbouring
// SQL literals at compile time.
#define VIDEO_COLUMNS                                                                          \
  "video_id, source_url, title, channel, duration_sec, thumbnail_url, cover_path, folder_path, " \
  "media_path, media_size, video_codec, audio_codec, subtitles_json, created_at, updated_at"

// Same contract as VIDEO_COLUMNS, here between ReadTask and UpsertTask: progress is column 9 when
// read and parameter 10 when bound.
#define TASK_COLUMNS                                                                           \
  "id, video_id, url, title, channel, thumbnail_url, quality, status, stage, progress, speed, " \
  "eta, error_message, created_at, updated_at"

// An empty list gives the same "[]" that is the column's default, which DecodeSubtitles returns
// early on without parsing.
std::string EncodeSubtitles(const std::vector<SubtitleTrack>& subs) {
  if (subs.empty()) return "[]";
  Json arr = Json::array();
  for (const auto& t : subs) arr.push_back(ToJson(t));
  return DumpJson(arr);
}

// Blank text, text that does not parse and JSON that is not an array all give an empty list
// instead of an error, so one bad subtitles column cannot make its video, or a whole listing,
// unreadable.
std::vector<SubtitleTrack> DecodeSubtitles(std::string_view text) {
  std::vector<SubtitleTrack> out;
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text == "[]") return out;
  auto parsed = ParseJson(text);
  if (!parsed || !parsed->is_array()) return out;
  for (const auto& e : *parsed) {
    // A null element becomes a default track and does not count as malformed, so the tracks after
    // it keep their positions.
    if (e.is_null()) {
      out.emplace_back();
      continue;
    }
    auto t = SubtitleTrackFromJson(e);
    if (!t) return {};  // a malformed list reads as no subtitles
    out.push_back(std::move(*t));
  }
  return out;
}

// The statement must be standing on a row selected with VIDEO_COLUMNS, since the indexes below
// mean nothing for another column list.
VideoItem ReadVideo(const Stmt& s) {
  VideoItem v;
  v.VideoID = s.Text(0);
  v.SourceURL = s.Text(1);
  v.Title = s.Text(2);
  v.Channel = s.Text(3);
  v.DurationSec = s.Int(4);
  v.ThumbnailURL = s.Text(5);
  v.CoverPath = s.Text(6);
  v.FolderPath = s.Text(7);
  v.MediaPath = s.Text(8);
  v.MediaSize = s.Int(9);
  v.VideoCodec = s.Text(10);
  v.AudioCodec = s.Text(11);
  v.Subtitles = DecodeSubtitles(s.TextView(12));
  v.CreatedAt = s.Int(13);
  v.UpdatedAt = s.Int(14);
  return v;
}

DownloadTask ReadTask(const Stmt& s) {
  DownloadTask t;
  t.ID = s.Text(0);
  t.VideoID = s.Text(1);
  t.URL = s.Text(2);
  t.Title = s.Text(3);
  t.Channel = s.Text(4);
  t.ThumbnailURL = s.Text(5);
  t.Quality = s.Text(6);
  t.Status = s.Text(7);
  t.Stage = s.Text(8);
  t.Progress = s.Real(9);
  t.Speed = s.Text(10);
  t.ETA = s.Text(11);
  t.ErrorMessage = s.Text(12);
  t.CreatedAt = s.Int(13);
  t.UpdatedAt = s.Int(14);
  return t;
}

// Step has three outcomes: an error, false when the rows are used up, and true with a row to read.
// An error part way drops the rows already read, so callers get the full result or none of it. No
// matching rows gives an empty vector, not an error.
template <typename T, typename ReadFn>
Result<std::vector<T>> CollectRows(Stmt& s, ReadFn read) {
  std::vector<T> out;
  for (;;) {
    auto row = s.Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    out.push_back(read(s));
  }
  return out;
}

}  // namespace

// GetSetting and SetSetting use this to decide what to unseal and seal. resealSecrets has its own
// list of the same three keys, and the two must stay equal: a key added only here would be sealed
// but not moved on when the old keys are retired.
bool IsSecretSettingKey(std::string_view key) {
  return key == kSettingBridgeToken || key == kSettingAuthSession || key == kSettingAIProviders;
}

// ---------------------------------------------------------------------------
// Open and schema

Store::Store(std::unique_ptr<Database> db, stdfs::path default_library_dir, Options options)
    : db_(std::move(db)), default_library_dir_(std::move(default_library_dir)), options_(std::move(options)) {}

// The manifest thread uses this object, so it has to be joined before the members go away.
// Destroying a std::thread that is still joinable would also end the process.
Store::~Store() { FlushLibraryManifest(); }

Result<std::unique_ptr<Store>> Store::Open(const stdfs::path& db_path, const stdfs::path& default_library_dir,
                                           Options options) {
  // A bare file name such as "lumaread.db" has an empty parent path. There is then no folder to
  // create, and "." stands in for it below.
  stdfs::path db_dir = db_path.parent_path();
  if (!db_dir.empty()) LR_TRY_WRAP(fs::MakeDirs(db_dir), "create db dir");
  LR_TRY_WRAP(fs::MakeDirs(default_library_dir), "create library dir");
  auto db = Database::Open(db_path.string());
  if (!db) return Wrap("open sqlite", db.error());
  // Temp files of writes (the key file, markers) cut short by a crash.
  (void)fs::RemoveLeftoverTempFiles(db_dir.empty() ? stdfs::path(".") : db_dir);
  // A protector passed in by the caller wins; the key file in the database folder is only the
  // default.
  if (!options.protector) {
    options.protector = std::make_shared<secret::Protector>(
        std::make_shared<secret::FileKeyProvider>(db_dir.empty() ? stdfs::path(".") : db_dir));
  }
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<Store> store(new Store(std::move(*db), default_library_dir, std::move(options)));
  if (auto st = store->migrate(); !st) {
    (void)store->Close();
    return Fail(st.error());
  }
  // Returns no status, so a secret that cannot be resealed does not keep the library from opening.
  store->resealSecrets();
  return store;
}

// The flush comes first so that a manifest write still running has finished with the database
// before the connection closes.
Status Store::Close() {
  FlushLibraryManifest();
  return db_->Close();
}

// At most one writer thread exists. If one is running, setting the dirty flag is enough, because
// the writer checks it again under the same mutex before it stops. Three deletions during one
// write therefore cause one further write, not three.
void Store::scheduleManifestWrite() {
  std::lock_guard lock(manifest_mu_);
  manifest_dirty_ = true;
  if (manifest_writing_) return;
  // Set before the thread starts and while the mutex is held, so a second caller cannot start
  // another writer and FlushLibraryManifest cannot miss this one.
  manifest_writing_ = true;
  // A writer that has finished only has to be joined.
  if (manifest_thread_.joinable()) manifest_thread_.join();
  manifest_thread_ = std::thread([this] {
    std::unique_lock l(manifest_mu_);
    while (manifest_dirty_) {
      // Cleared before the write, not after it: a request that arrives during the write sets the
      // flag again and gets a fresh pass. Clearing it afterwards would lose that request.
      manifest_dirty_ = false;
      // The mutex is released while writing so that deletions can leave their request without
      // waiting for the disk.
      l.unlock();
      (void)WriteLibraryManifest();
      l.lock();
    }
    // Changed under the same lock as the last look at the dirty flag, so no request can slip in
    // between. The thread never takes the mutex again after this, which is what lets others join
    // it while holding the mutex.
    manifest_writing_ = false;
    manifest_cv_.notify_all();
  });
}

void Store::FlushLibraryManifest() {
  std::unique_lock lock(manifest_mu_);
  manifest_cv_.wait(lock, [this] { return !manifest_writing_; });
  if (manifest_thread_.joinable()) manifest_thread_.join();
}

// Milliseconds since the Unix epoch. The clock in the options replaces the system clock for every
// time stamped here.
int64_t Store::Now() const {
  if (options_.now) return options_.now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Can be repeated on an up-to-date database without changing it. The braces give up the connection
// before ensureVideoColumn, which takes the lock itself.
Status Store::migrate() {
  {
    auto conn = db_->Lock();
    LR_TRY_WRAP(conn.ExecScript(kSchema), "migrate sqlite schema");
  }
  LR_TRY(ensureVideoColumn("cover_path", "TEXT NOT NULL DEFAULT ''"));
  LR_TRY(ensureVideoColumn("subtitles_json", "TEXT NOT NULL DEFAULT '[]'"));
  return Ok();
}

// name and definition are compile-time constants of this file, never input.
Status Store::ensureVideoColumn(std::string_view name, std::string_view definition) {
  auto conn = db_->Lock();
  {
    // SQLite's ADD COLUMN has no IF NOT EXISTS form, so the existing columns are listed first.
    // Field 1 of each table_info row is the column name.
    auto s = conn.Prepare("PRAGMA table_info(videos)");
    if (!s) return Wrap("inspect videos schema", s.error());
    for (;;) {
      auto row = s->Step();
      if (!row) return Wrap("inspect videos schema", row.error());
      if (!*row) break;
      if (s->TextView(1) == name) return Ok();
    }
  }
  // A NOT NULL column can only be added with a non-null default, which also fills the existing
  // rows, so a new definition needs one too.
  auto st = conn.ExecScript(fmt::format("ALTER TABLE videos ADD COLUMN {} {}", name, definition));
  if (!st) return Wrap(fmt::format("add videos.{} column", name), st.error());
  return Ok();
}

// ---------------------------------------------------------------------------
// Settings

Result<std::string> Store::GetSetting(std::string_view key) {
  std::string value;
  {
    auto conn = db_->Lock();
    auto s = conn.Prepare("SELECT value FROM settings WHERE key = ?");
    if (!s) return Fail(s.error());
    s->Bind(1, key);
    auto row = s->Step();
    if (!row) return Fail(row.error());
    // No row and a stored empty value read the same; only a failed query is an error.
    if (!*row) return std::string();
    value = s->Text(0);
  }
  // Empty values are skipped because SetSetting stores them unsealed. Unsealing happens outside
  // the block above, so the connection is not held during it.
  if (IsSecretSettingKey(key) && !value.empty()) return options_.protector->Unprotect(value);
  return value;
}

// Inserts or overwrites. Sealing is done before the lock is taken, and its failure leaves the
// stored value untouched.
Status Store::SetSetting(std::string_view key, std::string_view value) {
  std::string stored(value);
  if (IsSecretSettingKey(key) && !value.empty()) {
    auto sealed = options_.protector->Protect(value);
    if (!sealed) return Fail(sealed.error());  // never fall back to storing it in the clear
    stored = std::move(*sealed);
  }
  auto conn = db_->Lock();
  auto s = conn.Prepare(
      "INSERT INTO settings(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!s) return Fail(s.error());
  s->Bind(1, key).Bind(2, std::string_view(stored));
  return s->Run();
}

Status Store::DeleteSetting(std::string_view key) {
  auto conn = db_->Lock();
  auto s = conn.Prepare("DELETE FROM settings WHERE key = ?");
  if (!s) return Fail(s.error());
  s->Bind(1, key);
  return s->Run();
}

// Works in two passes: the first collects the sealed values, the second reseals each one and takes
// the lock only for the update. Any failed read in the first pass returns at once, so old keys are
// never retired on an incomplete picture.
void Store::resealSecrets() {
  std::vector<std::pair<std::string_view, std::string>> sealed;
  for (std::string_view key : {kSettingBridgeToken, kSettingAuthSession, kSettingAIProviders}) {
    auto conn = db_->Lock();
    auto s = conn.Prepare("SELECT value FROM settings WHERE key = ?");
    if (!s) return;
    s->Bind(1, key);
    auto row = s->Step();
    if (!row) return;
    // Values that are not in sealed form are passed over and stay as they are.
    if (*row && secret::Protector::IsProtected(s->TextView(0))) sealed.emplace_back(key, s->Text(0));
  }
  if (sealed.empty() || !options_.protector->HasOldKeys()) return;
  bool all_moved = true;
  for (const auto& [key, value] : sealed) {
    auto moved = options_.protector->Reseal(value);
    if (!moved) {
      // Kept as it is; a key that may still open it is not retired.
      log::Warnf("secret setting {} cannot be read with the available keys; kept as it is", key);
      all_moved = false;
      continue;
    }
    // Reseal succeeded but gave no new value, so there is nothing to write and this key does not
    // hold back retirement.
    if (!*moved) continue;
    auto conn = db_->Lock();
    // The old value in the condition makes this a compare-and-swap. If SetSetting replaced the
    // secret since the first pass, no row matches and the newer value stays.
    auto s = conn.Prepare("UPDATE settings SET value = ? WHERE key = ? AND value = ?");
    if (!s) {
      all_moved = false;
      continue;
    }
    s->Bind(1, std::string_view(**moved)).Bind(2, key).Bind(3, std::string_view(value));
    if (!s->Run()) all_moved = false;
  }
  // A single value left under an old key would become unreadable if that key went, so every reseal
  // and update must have succeeded.
  if (all_moved) options_.protector->RetireOldKeys();
}

// Only an empty or absent setting leads to a new token. A token that cannot be read is returned as
// an error, not replaced. The 24 random bytes become 48 hex characters.
Result<std::string> Store::GetOrCreateBridgeToken() {
  auto current = GetSetting(kSettingBridgeToken);
  if (!current) return current;
  if (!current->empty()) return current;
  auto bytes = crypto::RandomBytes(24);
  if (!bytes) return Wrap("generate bridge token", bytes.error());
  std::string token = crypto::HexEncode(*bytes);
  LR_TRY(SetSetting(kSettingBridgeToken, token));
  return token;
}

stdfs::path Store::LibraryDir() {
  auto v = GetSetting(kSettingLibraryDir);
  if (v && !v->empty()) return stdfs::path(*v);
  return default_library_dir_;
}

// ---------------------------------------------------------------------------
// Videos

namespace {

// Expects the caller to hold the connection, so that one row and a whole batch can share it.
// created_at is left out of the update list, so the first creation time survives. With 1000 stored
// and 5000 in v, the row keeps 1000 and RETURNING puts 1000 back into v.
Status UpsertVideoRow(Database::Conn& conn, VideoItem& v) {
  std::string subs = EncodeSubtitles(v.Subtitles);
  auto s = conn.Prepare("INSERT INTO videos(" VIDEO_COLUMNS R"sql()
    VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
    ON CONFLICT(video_id) DO UPDATE SET
      source_url = excluded.source_url, title = excluded.title, channel = excluded.channel,
      duration_sec = excluded.duration_sec, thumbnail_url = excluded.thumbnail_url,
      cover_path = excluded.cover_path, folder_path = excluded.folder_path,
      media_path = excluded.media_path, media_size = excluded.media_size,
      video_codec = excluded.video_codec, audio_codec = excluded.audio_codec,
      subtitles_json = excluded.subtitles_json, updated_at = excluded.updated_at
    RETURNING created_at)sql");
  if (!s) return Wrap("upsert video", s.error());
  s->Bind(1, std::string_view(v.VideoID))
      .Bind(2, std::string_view(v.SourceURL))
      .Bind(3, std::string_view(v.Title))
      .Bind(4, std::string_view(v.Channel))
      .Bind(5, v.DurationSec)
      .Bind(6, std::string_view(v.ThumbnailURL))
      .Bind(7, std::string_view(v.CoverPath))
      .Bind(8, std::string_view(v.FolderPath))
      .Bind(9, std::string_view(v.MediaPath))
      .Bind(10, v.MediaSize)
      .Bind(11, std::string_view(v.VideoCodec))
      .Bind(12, std::string_view(v.AudioCodec))
      .Bind(13, std::string_view(subs))
      .Bind(14, v.CreatedAt)
      .Bind(15, v.UpdatedAt);
  auto row = s->Step();
  if (!row) return Wrap("upsert video", row.error());
  if (*row) v.CreatedAt = s->Int(0);
  return Ok();
}

}  // namespace

Status Store::upsertVideoRecord(VideoItem& v) {
  auto conn = db_->Lock();
  return UpsertVideoRow(conn, v);
}

size_t Store::upsertVideoRecords(std::vector<VideoItem>& items) {
  if (items.empty()) return 0;
  auto conn = db_->Lock();
  // One commit for all: a commit per row made picking up thousands of folders take seconds.
  Transaction tx(conn);
  // Without a transaction each row is still saved by its own commit: slower, but the batch is not
  // lost.
  if (!tx.Begin()) {
    size_t saved = 0;
    for (auto& v : items) saved += UpsertVideoRow(conn, v) ? 1 : 0;
    return saved;
  }
  size_t saved = 0;
  std::vector<bool> ok(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    // A row that fails is only noted, and the remaining rows are still tried.
    ok[i] = static_cast<bool>(UpsertVideoRow(conn, items[i]));
    saved += ok[i] ? 1 : 0;
  }
  // A failed commit keeps none of the rows, whatever the count reached above.
  if (!tx.Commit()) return 0;
  size_t at = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (ok[i]) items[at++] = std::move(items[i]);
  }
  items.resize(at);
  return saved;
}


// Reports nothing to the caller: a video without a folder is skipped, and a failed write leaves
// the database row standing.
void Store::writeItemFile(const VideoItem& item) {
  if (item.FolderPath.empty()) return;
  stdfs::path folder(item.FolderPath);
  if (!fs::MakeDirs(folder)) return;
  (void)fs::WriteFileAtomic(folder / kItemFileName, DumpJson(ToJson(item), 2));
}

Result<VideoItem> Store::UpsertVideo(VideoItem item) {
  int64_t now = Now();
  // Zero means not set. A caller's own creation time is kept for a new row, while an existing row
  // keeps the one it has.
  if (item.CreatedAt == 0) item.CreatedAt = now;
  item.UpdatedAt = now;
  // The only step here whose failure fails the call. It also has to precede the item file, because
  // it replaces CreatedAt with the stored time that the file should show.
  LR_TRY(upsertVideoRecord(item));
  writeItemFile(item);
  (void)WriteLibraryManifest();
  (void)DeleteInactiveTasksByVideoID(item.VideoID);
  return item;
}

// An unknown id gives an empty optional with no error, so callers can tell absence from a failed
// query.
Result<std::optional<VideoItem>> Store::GetVideo(std::string_view video_id) {
  auto conn = db_->Lock();
  auto s = conn.Prepare("SELECT " VIDEO_COLUMNS " FROM videos WHERE video_id = ?");
  if (!s) return Fail(s.error());
  s->Bind(1, video_id);
  auto row = s->Step();
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<VideoItem>();
  return std::optional<VideoItem>(ReadVideo(*s));
}

Result<std::vector<VideoItem>> Store::ListVideos() {
  auto conn = db_->Lock();
  // video_id settles equal times, so that ListVideosPage can list ties alike.
  auto s = conn.Prepare("SELECT " VIDEO_COLUMNS " FROM videos ORDER BY updated_at DESC, video_id");
  if (!s) return Fail(s.error());
  return CollectRows<VideoItem>(*s, ReadVideo);
}

Result<Store::VideoPage> Store::ListVideosPage(int64_t offset, int64_t limit, std::string_view sort, bool descending) {
  // The page's order: the key, then when added (created, else updated), each
  // in the chosen direction; its sort is stable over ListVideos' order.
  static constexpr const char* kAdded = "(CASE WHEN created_at != 0 THEN created_at ELSE updated_at END)";
  // A column name cannot be bound as a parameter, so the sort is matched against fixed names and
  // its text never enters the SQL.
  std::string key;
  if (sort == "recent") {
    key = kAdded;
  } else if (sort == "duration") {
    key = "duration_sec";
  } else if (sort == "size") {
    key = "media_size";
  } else {
    return Fail("invalid arguments");
  }
  const char* dir = descending ? " DESC" : " ASC";
  std::string order = key + dir;
  if (sort != "recent") order += std::string(", ") + kAdded + dir;
  // For "size" descending the order becomes media_size DESC, the added time DESC, updated_at DESC,
  // video_id. The unique video_id at the end makes the order total, so rows with equal keys do not
  // move between pages.
  order += ", updated_at DESC, video_id";
  VideoPage page;
  // Held for both queries, so no other call on this connection can change the table between the
  // count and the page.
  auto conn = db_->Lock();
  {
    auto s = conn.Prepare("SELECT COUNT(*) FROM videos");
    if (!s) return Fail(s.error());
    auto row = s->Step();
    if (!row) return Fail(row.error());
    if (*row) page.total = s->Int(0);
  }
  const std::string sql = "SELECT " VIDEO_COLUMNS " FROM videos ORDER BY " + order + " LIMIT ? OFFSET ?";
  auto s = conn.Prepare(sql.c_str());
  if (!s) return Fail(s.error());
  // SQLite reads a negative LIMIT as no limit at all, so without the clamp -1 would return the
  // whole table instead of an empty page.
  s->Bind(1, std::max<int64_t>(0, limit));
  s->Bind(2, std::max<int64_t>(0, offset));
  auto items = CollectRows<VideoItem>(*s, ReadVideo);
  if (!items) return Fail(items.error());
  page.items = std::move(*items);
  return page;
}

// The item is read first because its folder path is needed once the row is gone. An id that is not
// there counts as success, so a repeated deletion is harmless.
Status Store::DeleteVideo(std::string_view video_id, bool remove_files) {
  auto item = GetVideo(video_id);
  if (!item) return Fail(item.error());
  if (!*item) return Ok();
  {
    auto conn = db_->Lock();
    auto s = conn.Prepare("DELETE FROM videos WHERE video_id = ?");
    if (!s) return Fail(s.error());
    s->Bind(1, video_id);
    LR_TRY(s->Run());
  }
  if (remove_files && !(*item)->FolderPath.empty()) {
    LR_TRY_WRAP(fs::RemoveAll((*item)->FolderPath), "remove video folder");
  }
  scheduleManifestWrite();
  return Ok();
}

Result<VideoItem> Store::RenameVideo(std::string_view video_id, std::string_view title) {
  std::string new_title = TrimUnicodeSpace(title);
  if (new_title.empty()) return Fail("标题不能为空");
  auto found = GetVideo(video_id);
  if (!found) return Fail(found.error());
  if (!*found) return Fail("video not found", ErrorKind::kNotFound);
  VideoItem item = std::move(**found);
  item.Title = new_title;
  if (!item.FolderPath.empty()) {
    // Both paths are normalised so that spellings such as "lib/./a" and "lib/a" do not look like a
    // move.
    stdfs::path old_folder = stdfs::path(item.FolderPath).lexically_normal();
    stdfs::path new_folder =
        (old_folder.parent_path() / BuildVideoFolderName(item.Title, item.VideoID)).lexically_normal();
    // An existing folder of the new name is never overwritten. In that case, or when the name
    // comes out the same, the files stay where they are and only the title changes.
    if (new_folder != old_folder && !fs::Exists(new_folder)) {
      std::error_code ec;
      stdfs::rename(old_folder, new_folder, ec);
      // Returns before the database is touched, so the row still points to the old folder.
      if (ec) return Wrap("rename video folder", fs::ErrnoError("rename", old_folder, ec.value()));
      item.FolderPath = new_folder.string();
      // Only the file name is carried over, which relies on the media and cover lying directly in
      // the video's folder.
      if (!item.MediaPath.empty()) item.MediaPath = (new_folder / stdfs::path(item.MediaPath).filename()).string();
      if (!item.CoverPath.empty()) item.CoverPath = (new_folder / stdfs::path(item.CoverPath).filename()).string();
      for (auto& t : item.Subtitles) {
        // The recorded file name wins over the one in the path. A track with neither keeps its
        // path as it was.
        std::string name = t.FileName.empty() ? stdfs::path(t.Path).filename().string() : t.FileName;
        t.FileName = name;
        if (!name.empty()) t.Path = (new_folder / name).string();
      }
    }
  }
  LR_TRY(UpsertVideo(item));
  // Read back so that the caller gets the row as the database holds it.
  auto fresh = GetVideo(video_id);
  if (!fresh) return Fail(fresh.error());
  if (!*fresh) return Fail("video not found", ErrorKind::kNotFound);
  return std::move(**fresh);
}

// ---------------------------------------------------------------------------
// Tasks

Result<DownloadTask> Store::UpsertTask(DownloadTask t) {
  int64_t now = Now();
  if (t.CreatedAt == 0) t.CreatedAt = now;
  t.UpdatedAt = now;
  auto conn = db_->Lock();
  // On a conflict video_id, url and created_at are not updated, so a task stays tied to the video
  // and address it was first stored with. Progress reports can therefore reuse this call for the
  // same id.
  auto s = conn.Prepare("INSERT INTO download_tasks(" TASK_COLUMNS R"sql()
    VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
    ON CONFLICT(id) DO UPDATE SET
      title = excluded.title, channel = excluded.channel, thumbnail_url = excluded.thumbnail_url,
      quality = excluded.quality, status = excluded.status, stage = excluded.stage,
      progress = excluded.progress, speed = excluded.speed, eta = excluded.eta,
      error_message = excluded.error_message, updated_at = excluded.updated_at
    RETURNING created_at)sql");
  if (!s) return Fail(s.error());
  s->Bind(1, std::string_view(t.ID))
      .Bind(2, std::string_view(t.VideoID))
      .Bind(3, std::string_view(t.URL))
      .Bind(4, std::string_view(t.Title))
      .Bind(5, std::string_view(t.Channel))
      .Bind(6, std::string_view(t.ThumbnailURL))
      .Bind(7, std::string_view(t.Quality))
      .Bind(8, std::string_view(t.Status))
      .Bind(9, std::string_view(t.Stage))
      .Bind(10, t.Progress)
      .Bind(11, std::string_view(t.Speed))
      .Bind(12, std::string_view(t.ETA))
      .Bind(13, std::string_view(t.ErrorMessage))
      .Bind(14, t.CreatedAt)
      .Bind(15, t.UpdatedAt);
  auto row = s->Step();
  if (!row) return Fail(row.error());
  // Replaces the time stamped above with the stored one when the task already existed.
  if (*row) t.CreatedAt = s->Int(0);
  return t;
}

Result<std::optional<DownloadTask>> Store::GetTask(std::string_view id) {
  auto conn = db_->Lock();
  auto s = conn.Prepare("SELECT " TASK_COLUMNS " FROM download_tasks WHERE id = ?");
  if (!s) return Fail(s.error());
  s->Bind(1, id);
  auto row = s->Step();
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<DownloadTask>();
  return std::optional<DownloadTask>(ReadTask(*s));
}

Result<std::optional<DownloadTask>> Store::GetLatestTaskByVideoID(std::string_view video_id) {
  auto conn = db_->Lock();
  // The index on video_id and updated_at DESC fits both the filter and the order, so the newest
  // task is found without sorting.
  auto s = conn.Prepare("SELECT " TASK_COLUMNS
                        " FROM download_tasks WHERE video_id = ? ORDER BY updated_at DESC LIMIT 1");
  if (!s) return Fail(s.error());
  s->Bind(1, video_id);
  auto row = s->Step();
  if (!row) return Fail(row.error());
  if (!*row) return std::optional<DownloadTask>();
  return std::optional<DownloadTask>(ReadTask(*s));
}

Result<std::vector<DownloadTask>> Store::ListTasks(int limit) {
  if (limit <= 0) limit = 50;
  auto conn = db_->Lock();
  auto s = conn.Prepare("SELECT " TASK_COLUMNS " FROM download_tasks ORDER BY updated_at DESC LIMIT ?");
  if (!s) return Fail(s.error());
  s->Bind(1, static_cast<int64_t>(limit));
  return CollectRows<DownloadTask>(*s, ReadTask);
}

Status Store::DeleteTask(std::string_view id) {
  auto conn = db_->Lock();
  auto s = conn.Prepare("DELETE FROM download_tasks WHERE id = ?");
  if (!s) return Fail(s.error());
  s->Bind(1, id);
  return s->Run();
}

Result<std::vector<std::string>> Store::DeleteInactiveTasksByVideoID(std::string_view video_id) {
  auto conn = db_->Lock();
  // Select and delete under one lock and one transaction, so the ids returned
  // are exactly the rows removed.
  Transaction tx(conn);
  LR_TRY(tx.Begin());
  std::vector<std::string> ids;
  {
    auto s = conn.Prepare(
        "SELECT id FROM download_tasks WHERE video_id = ? AND status IN ('failed', 'canceled')");
    if (!s) return Fail(s.error());
    s->Bind(1, video_id);
    auto rows = CollectRows<std::string>(*s, [](const Stmt& st) { return st.Text(0); });
    if (!rows) return Fail(rows.error());
    ids = std::move(*rows);
  }
  // Nothing matched, so there is nothing to delete or commit.
  if (ids.empty()) return ids;
  {
    // The condition must stay the same as in the SELECT above, or the returned ids would no longer
    // match the rows removed.
    auto s = conn.Prepare("DELETE FROM download_tasks WHERE video_id = ? AND status IN ('failed', 'canceled')");
    if (!s) return Fail(s.error());
    s->Bind(1, video_id);
    LR_TRY(s->Run());
  }
  LR_TRY(tx.Commit());
  return ids;
}

// Same select-then-delete as DeleteInactiveTasksByVideoID but across all videos; tasks in any
// other status are left alone.
Result<std::vector<std::string>> Store::ClearInactiveTasks() {
  auto conn = db_->Lock();
  Transaction tx(conn);
  LR_TRY(tx.Begin());
  std::vector<std::string> ids;
  {
    auto s = conn.Prepare("SELECT id FROM download_tasks WHERE status IN ('failed', 'canceled')");
    if (!s) return Fail(s.error());
    auto rows = CollectRows<std::string>(*s, [](const Stmt& st) { return st.Text(0); });
    if (!rows) return Fail(rows.error());
    ids = std::move(*rows);
  }
  if (ids.empty()) return ids;
  {
    auto s = conn.Prepare("DELETE FROM download_tasks WHERE status IN ('failed', 'canceled')");
    if (!s) return Fail(s.error());
    LR_TRY(s->Run());
  }
  LR_TRY(tx.Commit());
  return ids;
}

// A failed or canceled task whose video is not in the library is kept, so a download that never
// succeeded can still be listed.
Status Store::CleanupStaleTasks() {
  auto conn = db_->Lock();
  auto s = conn.Prepare(
      "DELETE FROM download_tasks WHERE status IN ('failed', 'canceled') "
      "AND video_id IN (SELECT video_id FROM videos)");
  if (!s) return Fail(s.error());
  return s->Run();
}

// Covers the three statuses listed in the query. The rows then count as failed, so a later
// CleanupStaleTasks also removes those whose video is in the library.
Status Store::MarkInterruptedTasksFailed() {
  auto conn = db_->Lock();
  auto s = conn.Prepare(
      "UPDATE download_tasks SET status = 'failed', error_message = ?, updated_at = ? "
      "WHERE status IN ('queued', 'downloading', 'processing')");
  if (!s) return Fail(s.error());
  s->Bind(1, kInterruptedMessage).Bind(2, Now());
  return s->Run();
}

}  // namespace lumaread::library
