/*
 * Helpers that let the export tests look inside what was written: they unpack archives, query
 * SQLite files, and make and measure media with ffmpeg and ffprobe. Failures come back as plain
 * values, such as an empty container, false, -1 or an empty string, so a broken helper shows up as
 * a failed expectation in the test.
 */
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/process.h"

namespace lumaread::exports::testutil {

// Every member of a zip, by name.
inline std::map<std::string, std::string> Unzip(const std::filesystem::path& zip) {
  std::map<std::string, std::string> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  // An archive that cannot be opened gives an empty map, and a read error later on keeps the
  // members found so far.
  if (archive_read_open_filename(a, zip.c_str(), 1 << 16) == ARCHIVE_OK) {
    archive_entry* e = nullptr;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
      std::string data;
      char buf[1 << 16];
      // The read returns 0 at the end of a member and a negative number on error; both end the
      // loop.
      la_ssize_t n;
      while ((n = archive_read_data(a, buf, sizeof buf)) > 0) data.append(buf, size_t(n));
      out[archive_entry_pathname(e)] = std::move(data);
    }
  }
  archive_read_free(a);
  return out;
}

// Rows of a query, each column as text.
inline std::vector<std::vector<std::string>> Query(const std::filesystem::path& db, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
      while (sqlite3_step(s) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(s); ++i) {
          auto t = sqlite3_column_text(s, i);
          // The text belongs to SQLite and is valid only until the next step, so it is copied.
          // NULL becomes an empty string and cannot be told apart from one.
          row.push_back(t ? reinterpret_cast<const char*>(t) : "");
        }
        rows.push_back(std::move(row));
      }
    }
    // Finalizing a null statement does nothing, so this also fits a failed prepare. It must come
    // before the close, which refuses while statements are open.
    sqlite3_finalize(s);
  }
  sqlite3_close(h);
  return rows;
}

// A short test video: a tone and a moving picture, 320x240.
inline bool MakeVideo(const std::filesystem::path& out, int seconds, bool with_picture = true) {
  // An existing file is overwritten, which lets a test replace a video under the same path.
  proc::Options o;
  o.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds)};
  if (with_picture) {
    o.argv.insert(o.argv.end(), {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=" + std::to_string(seconds),
                                 "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  }
  o.argv.insert(o.argv.end(), {"-c:a", "aac", "-shortest", out.string()});
  auto r = proc::Run(Context::Background(), o);
  return r && r->Success();
}

// A stream's duration in seconds (ffprobe), -1 when unknown.
inline double ProbeDuration(const std::filesystem::path& file) {
  proc::Options o;
  o.argv = {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", file.string()};
  auto r = proc::Run(Context::Background(), o);
  if (!r || !r->Success()) return -1;
  // ffprobe may print text that is not a number when the duration is unknown, and stod then
  // throws.
  try {
    return std::stod(r->out);
  } catch (...) {
    return -1;
  }
}

// "WIDTHxHEIGHT codec" of the first video stream.
inline std::string ProbePicture(const std::filesystem::path& file) {
  proc::Options o;
  // The values come in ffprobe's own order, codec first, as in "mjpeg,320,240".
  o.argv = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height,codec_name",
            "-of", "csv=p=0", file.string()};
  auto r = proc::Run(Context::Background(), o);
  if (!r || !r->Success()) return "";
  std::string s = r->out;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace lumaread::exports::testutil
