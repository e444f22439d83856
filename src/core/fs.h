#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace lumaread::fs {

namespace stdfs = std::filesystem;

// Writes bytes to a ".tmp-<digits>" file beside path, flushes it to disk and
// renames it over path. On failure the temporary file is removed and the old
// file at path is untouched.
// mode is applied exactly (not through the umask), e.g. 0600 for key files.
Status WriteFileAtomic(const stdfs::path& path, std::string_view bytes, unsigned mode = 0644);

// Reads a whole file; fails with kTooLarge past max_bytes (when >= 0) and with
// kNotFound when it does not exist.
Result<std::string> ReadFile(const stdfs::path& path, int64_t max_bytes = -1);

// Moves source over destination. Across file systems it copies into a
// temporary file beside destination and renames that, so the destination is
// never left missing or half-written. The source is left for the caller after
// a copy.
Status ReplaceFile(const stdfs::path& source, const stdfs::path& destination);

// Copies all bytes of source to destination through a temporary file beside
// it (permission bits 0666 before umask), replacing destination atomically.
Status CopyFile(const stdfs::path& source, const stdfs::path& destination);

// Removes path and everything under it. Symbolic links are removed, never
// followed, so nothing outside the tree is touched. A missing path is success.
Status RemoveAll(const stdfs::path& path);

// Creates the folder and missing parents (0755 before umask).
Status MakeDirs(const stdfs::path& path);

// Creates a new, empty file "<prefix><random digits>" in dir, opened for
// writing and locked (flock) until the fd is closed; returns its path and file
// descriptor. The caller closes the fd, after renaming the file into place.
struct TempFile {
  stdfs::path path;
  int fd = -1;
};
Result<TempFile> CreateTempFile(const stdfs::path& dir, std::string_view prefix = ".tmp-");

// Removes the temporary files of atomic writes (".tmp-" and ten digits,
// regular files) in dir that no writer holds any more, i.e. those of a
// process killed before its rename. Never follows a symlink; a file whose lock
// cannot be taken is kept. Returns how many went.
size_t RemoveLeftoverTempFiles(const stdfs::path& dir);

// Creates a new folder "<prefix><random digits>" in dir.
Result<stdfs::path> CreateTempDir(const stdfs::path& dir, std::string_view prefix);

bool Exists(const stdfs::path& path);
bool IsRegularFile(const stdfs::path& path);
bool IsDirectory(const stdfs::path& path);
// Size of a regular file, or -1.
int64_t FileSize(const stdfs::path& path);

// Writes every byte to fd, retrying short writes and EINTR; path names the
// file in the error.
Status WriteAll(int fd, std::string_view bytes, const stdfs::path& path);

// Error text of errno in the usual "open x: no such file or directory" style.
Error ErrnoError(std::string_view op, const stdfs::path& path, int err);

}  // namespace lumaread::fs
