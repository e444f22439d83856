/*
 * Pulls one program out of a zip or tar.xz file with libarchive. Headers are read in order until a
 * regular file with the wanted base name turns up, and its data is then streamed into a new temp
 * file in the destination folder. The temp file is created only after a match, and each later
 * failure removes it. On success the caller gets the path and owns the file, which still has to be
 * renamed or deleted.
 */
#include <fcntl.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "core/fs.h"
#include "core/quote.h"
#include "toolchain/manager.h"

namespace lumaread::toolchain {

namespace {

// Counts unpacked bytes, since a small archive can expand to far more than its own size. Exactly
// this many bytes are still accepted.
constexpr int64_t kMaxExtractedBytes = 536870912;  // 512 MiB

struct ArchiveCloser {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

Error ArchiveError(struct archive* a, std::string_view op) {
  // libarchive owns this text and may return null, so it is copied into the message at once.
  const char* msg = archive_error_string(a);
  return Error(fmt::format("{}: {}", op, msg != nullptr ? msg : "unknown archive error"));
}

// Trailing slashes go first, so "pkg/ffmpeg/" gives "ffmpeg", as does "ffmpeg" alone. A path of
// slashes gives an empty string.
std::string BaseName(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

Result<std::string> extractFromArchive(const std::string& archive_path, const std::string& archive_type,
                                       const std::string& dest_dir, const std::string& entry_name) {
  std::unique_ptr<struct archive, ArchiveCloser> a(archive_read_new());
  if (!a) return Fail("open archive: out of memory");
  if (archive_type == "zip") {
    archive_read_support_format_zip(a.get());
  } else if (archive_type == "tar.xz") {
    archive_read_support_format_tar(a.get());
    archive_read_support_filter_xz(a.get());
  } else {
    return Failf("unsupported archive type {}", QuoteText(archive_type));
  }
  if (archive_read_open_filename(a.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return Fail(ArchiveError(a.get(), "open " + archive_path));
  }

  struct archive_entry* entry = nullptr;
  bool found = false;
  for (;;) {
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // ARCHIVE_WARN still delivers a usable entry. ARCHIVE_FAILED and ARCHIVE_FATAL are lower
    // numbers and end the search.
    if (r < ARCHIVE_WARN) return Fail(ArchiveError(a.get(), "read " + archive_path));
    // Only regular files: folders, links and devices with that name are skipped.
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    const char* name = archive_entry_pathname(entry);
    // The comparison is exact and case-sensitive. Folders in the entry's path are ignored and play
    // no part in where the output goes.
    if (name == nullptr || BaseName(name) != entry_name) continue;
    found = true;
    break;
  }
  if (!found) return Failf("binary {} not found inside archive", QuoteText(entry_name));

  auto tmp = fs::CreateTempFile(dest_dir, entry_name + "-extracted-");
  if (!tmp) return Fail(tmp.error());
  auto discard = [&](Error e) {
    ::close(tmp->fd);
    ::unlink(tmp->path.c_str());
    return Fail(std::move(e));
  };

  char buf[32 * 1024];
  int64_t copied = 0;
  for (;;) {
    la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) return discard(ArchiveError(a.get(), "read " + entry_name));
    copied += n;
    // Checked before writing, so the chunk that crosses the limit does not reach the disk.
    if (copied > kMaxExtractedBytes) {
      return discard(Error(fmt::format("extracted binary {} exceeds {} byte limit", QuoteText(entry_name),
                                       kMaxExtractedBytes)));
    }
    const char* p = buf;
    size_t left = static_cast<size_t>(n);
    while (left > 0) {
      // write may take less than asked: if 20000 of 32768 bytes go out, the loop sends the
      // remaining 12768.
      ssize_t w = ::write(tmp->fd, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        // The error is built before discard runs, so its close and unlink cannot overwrite errno.
        return discard(fs::ErrnoError("write", tmp->path, errno));
      }
      p += w;
      left -= static_cast<size_t>(w);
    }
  }
  // close can report a delayed write error. discard is not used here because it would close the
  // descriptor a second time.
  if (::close(tmp->fd) != 0) {
    Error e = fs::ErrnoError("close", tmp->path, errno);
    ::unlink(tmp->path.c_str());
    return Fail(e);
  }
  return tmp->path.string();
}

Result<std::string> extractFromZip(const std::string& zip_path, const std::string& dest_dir,
                                   const std::string& entry_name) {
  return extractFromArchive(zip_path, "zip", dest_dir, entry_name);
}

}  // namespace lumaread::toolchain
