/*
 * Gives library tests a store backed by a database in a temp folder, a predictable clock and
 * ready-made records. A test calls Open on a StoreFixture, works through its store, and can
 * inspect or alter the same file with RawQuery, which uses its own SQLite connection.
 */
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <string>

#include "library/store.h"
#include "tests/support/temp_dir.h"

namespace lumaread::library {
// Readable failure output for records.
inline void PrintTo(const VideoItem& v, std::ostream* os) { *os << DumpJson(ToJson(v)); }
inline void PrintTo(const DownloadTask& t, std::ostream* os) { *os << DumpJson(ToJson(t)); }
}  // namespace lumaread::library

namespace lumaread::library::testutil {

// A store in a temp folder with a clock that moves 1000 ms per reading.
struct StoreFixture {
  lumaread::testing::TempDir dir;
  std::shared_ptr<std::atomic<int64_t>> clock = std::make_shared<std::atomic<int64_t>>(1'700'000'000'000);
  std::unique_ptr<Store> store;

  stdfs::path DbPath() const { return dir / "app" / "lumaread.db"; }
  stdfs::path DefaultLib() const { return dir / "lib"; }

  Store::Options Opts() const {
    Store::Options o;
    // The lambda holds its own shared_ptr, so the clock stays alive as long as the store can call
    // it.
    auto c = clock;
    // fetch_add returns the old value, so 1000 is added again: the first reading is
    // 1'700'000'001'000.
    o.now = [c] { return c->fetch_add(1000) + 1000; };
    return o;
  }
  void Open() {
    // The old store is destroyed before the same path is opened again, so Open can also serve as a
    // reopen.
    store.reset();
    auto s = Store::Open(DbPath(), DefaultLib(), Opts());
    // A failed assertion returns from Open but not from the calling test, and store is then null.
    ASSERT_TRUE(s) << s.error().message();
    store = std::move(*s);
  }
};

// Runs SQL on the database file outside the store and returns the first
// column of the first row ("" when none).
inline std::string RawQuery(const stdfs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open(db_path.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
      if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0) != nullptr) {
        // The text is copied here because SQLite's pointer dies with the statement.
        out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      }
      sqlite3_finalize(s);
    } else {
      ADD_FAILURE() << sqlite3_errmsg(db);
    }
  }
  sqlite3_close(db);
  return out;
}

inline VideoItem SampleVideo(const std::string& id, const stdfs::path& folder) {
  VideoItem v;
  v.VideoID = id;
  v.SourceURL = "https://www.youtube.com/watch?v=" + id;
  v.Title = "Title " + id;
  v.Channel = "Channel";
  v.DurationSec = 61;
  v.FolderPath = folder.string();
  v.MediaPath = folder.empty() ? "" : (folder / "video.mp4").string();
  v.MediaSize = 10;
  return v;
}

inline DownloadTask SampleTask(const std::string& id, const std::string& video_id, std::string_view status) {
  DownloadTask t;
  t.ID = id;
  t.VideoID = video_id;
  t.URL = "https://example.com/" + video_id;
  t.Quality = "1080p";
  t.Status = std::string(status);
  t.Stage = std::string(status);
  return t;
}

}  // namespace lumaread::library::testutil
