/*
 * Wraps POSIX file calls so that files are replaced whole and errors come back as values.
 * WriteFileAtomic and CopyFile fill a locked temp file in the destination's folder, sync it and
 * rename it over the target, so a reader sees either the old or the new content. The lock on the
 * open descriptor is what tells a live writer's temp file from a leftover, so on success the
 * descriptor is closed only after the rename. RemoveAll works relative to open folder descriptors,
 * which keeps symlinks from leading it out of the tree.
 */
#include "core/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/crypto.h"

namespace lumaread::fs {
namespace {

// Lower-case error text, as the rest of the system writes its messages.
std::string ErrText(int err) {
  std::string s = std::generic_category().message(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}


// Copies fd contents into a fresh temp file in dir, synced; the caller renames
// it and then closes the fd (which holds the temp file's lock).
Result<TempFile> CopyToTemp(int src_fd, const stdfs::path& src_path, const stdfs::path& dir) {
  auto tmp = CreateTempFile(dir);
  if (!tmp) return Fail(tmp.error());
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(src_fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // The error is built before close and unlink, which may overwrite errno.
      Error e = ErrnoError("read", src_path, errno);
      ::close(tmp->fd);
      ::unlink(tmp->path.c_str());
      return Fail(e);
    }
    if (n == 0) break;
    if (auto st = WriteAll(tmp->fd, {buf.data(), static_cast<size_t>(n)}, tmp->path); !st) {
      ::close(tmp->fd);
      ::unlink(tmp->path.c_str());
      return Fail(st.error());
    }
  }
  // Synced before the caller's rename, so that after a crash the final name does not refer to data
  // that never reached the disk.
  if (::fsync(tmp->fd) != 0) {
    Error e = ErrnoError("sync", tmp->path, errno);
    ::close(tmp->fd);
    ::unlink(tmp->path.c_str());
    return Fail(e);
  }
  return *tmp;
}

Status RemoveAt(int dirfd, const char* name, const stdfs::path& shown);

// Empties the folder open on fd and takes ownership of fd: closedir closes it, or close does when
// fdopendir fails. It recurses through RemoveAt, so each level of nesting keeps one more
// descriptor open.
Status RemoveDirContents(int fd, const stdfs::path& shown) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int err = errno;
    ::close(fd);
    return Fail(ErrnoError("open", shown, err));
  }
  // Names are collected before anything is removed, because readdir gives no firm promise about
  // entries that change while the folder is being read.
  std::vector<std::string> names;
  while (dirent* ent = ::readdir(dir)) {
    if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
    names.emplace_back(ent->d_name);
  }
  Status result = Ok();
  for (const auto& name : names) {
    auto st = RemoveAt(::dirfd(dir), name.c_str(), shown / name);
    // Keeps the first error but carries on, so one entry that cannot go does not protect its
    // siblings.
    if (!st && result) result = st;
  }
  ::closedir(dir);
  return result;
}

// Removes name relative to dirfd; folders are opened with O_NOFOLLOW so a
// symlink swapped in for a folder is unlinked, not entered.
Status RemoveAt(int dirfd, const char* name, const stdfs::path& shown) {
  struct stat st {};
  // Looks at a link itself, so a link to a folder takes the plain unlink branch below.
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Ok();
    return Fail(ErrnoError("stat", shown, errno));
  }
  if (S_ISDIR(st.st_mode)) {
    int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return Ok();
      return Fail(ErrnoError("open", shown, errno));
    }
    auto inner = RemoveDirContents(fd, shown);
    // Tried whatever inner says; if entries are left, the folder's own error is the one returned.
    if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return Fail(ErrnoError("remove", shown, errno));
    }
    return inner;
  }
  if (::unlinkat(dirfd, name, 0) != 0 && errno != ENOENT) {
    return Fail(ErrnoError("remove", shown, errno));
  }
  return Ok();
}

}  // namespace

Status WriteAll(int fd, std::string_view bytes, const stdfs::path& path) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("write", path, errno));
    }
    // A short write moves on by n: with 4 of 10 bytes written, the next call starts at offset 4
    // with 6 left. Empty input makes no call at all.
    p += n;
    left -= static_cast<size_t>(n);
  }
  return Ok();
}

// Takes err as an argument because building the text may change errno. ENOENT becomes kNotFound,
// so callers can tell a missing file from other failures.
Error ErrnoError(std::string_view op, const stdfs::path& path, int err) {
  Error e(std::string(op) + " " + path.string() + ": " + ErrText(err),
          err == ENOENT ? ErrorKind::kNotFound : ErrorKind::kOther);
  return e;
}

Result<TempFile> CreateTempFile(const stdfs::path& dir, std::string_view prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    stdfs::path candidate = dir / (std::string(prefix) + crypto::RandomDigits(10));
    // O_EXCL refuses a name that exists, even as a symlink, so a successful open means a brand-new
    // file. A taken name costs one attempt and draws new digits; other errors return at once.
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno != EEXIST) return Fail(ErrnoError("create temp file in", dir, errno));
      continue;
    }
    // The lock marks the file as in use until the fd is closed (or the process
    // dies); RemoveLeftoverTempFiles takes only unlocked ones. A sweep that
    // got here first holds the lock and unlinks the file: start another one.
    // Where locks are unsupported the sweep cannot lock either, so it keeps it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return TempFile{candidate, fd};
      ::close(fd);
      continue;
    }
    // A sweep may have locked, unlinked and closed the file between the open and the flock above.
    // The lock then succeeds on a file without a name, which the link count of 0 reveals.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_nlink == 0) {
      ::close(fd);
      continue;
    }
    return TempFile{candidate, fd};
  }
  return Fail("create temp file in " + dir.string() + ": too many collisions");
}

size_t RemoveLeftoverTempFiles(const stdfs::path& dir) {
  int dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return 0;
  // From here on d owns dirfd; it stays usable for the calls below until closedir closes both.
  DIR* d = ::fdopendir(dirfd);
  if (d == nullptr) {
    ::close(dirfd);
    return 0;
  }
  auto is_leftover_name = [](std::string_view name) {
    constexpr std::string_view kPrefix = ".tmp-";
    // The prefix has 5 characters, so a match is exactly 15 long: ".tmp-0123456789" passes, while
    // nine or eleven digits do not.
    if (name.size() != kPrefix.size() + 10 || !name.starts_with(kPrefix)) return false;
    return std::all_of(name.begin() + kPrefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  std::vector<std::string> names;
  while (dirent* ent = ::readdir(d)) {
    if (is_leftover_name(ent->d_name)) names.emplace_back(ent->d_name);
  }
  size_t removed = 0;
  for (const auto& name : names) {
    // O_NOFOLLOW makes opening a symlink fail, and O_NONBLOCK keeps a FIFO with no writer from
    // blocking the sweep.
    int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // held is the file that was opened, now is what the name refers to once the lock is taken.
    // Comparing device and inode catches a file renamed away or a name reused in between.
    struct stat held {}, now {};
    // Locked means a live writer; a failing lock (unsupported) keeps the file too.
    bool take = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                ::fstatat(dirfd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev &&
                now.st_ino == held.st_ino;
    if (take && ::unlinkat(dirfd, name.c_str(), 0) == 0) ++removed;
    ::close(fd);
  }
  ::closedir(d);
  return removed;
}

Result<stdfs::path> CreateTempDir(const stdfs::path& dir, std::string_view prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    stdfs::path candidate = dir / (std::string(prefix) + crypto::RandomDigits(10));
    // mkdir fails on an existing name, so the call both checks and claims it.
    if (::mkdir(candidate.c_str(), 0755) == 0) return candidate;
    if (errno != EEXIST) return Fail(ErrnoError("create temp dir in", dir, errno));
  }
  return Fail("create temp dir in " + dir.string() + ": too many collisions");
}

Status WriteFileAtomic(const stdfs::path& path, std::string_view bytes, unsigned mode) {
  stdfs::path dir = path.parent_path();
  // A bare file name has no parent; "." puts the temp file in the same folder, and so on the same
  // file system, as rename needs.
  if (dir.empty()) dir = ".";
  auto tmp = CreateTempFile(dir);
  if (!tmp) return Fail(tmp.error());
  auto cleanup = [&] { ::unlink(tmp->path.c_str()); };
  // Set before the first byte is written, so the content is not exposed under the wider creation
  // mode. The mode stays with the file through the rename.
  if (::fchmod(tmp->fd, static_cast<mode_t>(mode)) != 0) {
    Error e = ErrnoError("chmod", tmp->path, errno);
    ::close(tmp->fd);
    cleanup();
    return Fail(e);
  }
  if (auto st = WriteAll(tmp->fd, bytes, tmp->path); !st) {
    ::close(tmp->fd);
    cleanup();
    return st;
  }
  if (::fsync(tmp->fd) != 0) {
    Error e = ErrnoError("sync", tmp->path, errno);
    ::close(tmp->fd);
    cleanup();
    return Fail(e);
  }
  // Renamed while still open, so the temp file stays locked to the end.
  if (::rename(tmp->path.c_str(), path.c_str()) != 0) {
    Error e = ErrnoError("rename", path, errno);
    ::close(tmp->fd);
    cleanup();
    return Fail(e);
  }
  if (::close(tmp->fd) != 0) return Fail(ErrnoError("close", path, errno));
  return Ok();
}

Result<std::string> ReadFile(const stdfs::path& path, int64_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  std::string out;
  struct stat st {};
  // Opening a folder read-only succeeds, so it is turned away here with a clear error.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Fail(ErrnoError("read", path, EISDIR));
  }
  // The size only saves reallocations; the loop reads to the end, so a file that grows or reports
  // size 0 is still read whole.
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error e = ErrnoError("read", path, errno);
      ::close(fd);
      return Fail(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // Counts bytes actually read: with a limit of 10, a 10-byte file passes and an 11th byte
    // fails. The buffer overshoots the limit by one 64 KiB block at most.
    if (max_bytes >= 0 && static_cast<int64_t>(out.size()) > max_bytes) {
      ::close(fd);
      return Fail("read " + path.string() + ": file too large", ErrorKind::kTooLarge);
    }
  }
  ::close(fd);
  return out;
}

Status ReplaceFile(const stdfs::path& source, const stdfs::path& destination) {
  if (::rename(source.c_str(), destination.c_str()) == 0) return Ok();
  // EXDEV means the two paths are on different file systems, the one case where copying helps.
  if (errno != EXDEV) return Fail(ErrnoError("rename", destination, errno));
  return CopyFile(source, destination);
}

Status CopyFile(const stdfs::path& source, const stdfs::path& destination) {
  int src = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) return Fail(ErrnoError("open", source, errno));
  stdfs::path dir = destination.parent_path();
  if (dir.empty()) dir = ".";
  auto tmp = CopyToTemp(src, source, dir);
  ::close(src);
  if (!tmp) return Fail(tmp.error());
  if (::rename(tmp->path.c_str(), destination.c_str()) != 0) {
    Error e = ErrnoError("rename", destination, errno);
    ::close(tmp->fd);
    ::unlink(tmp->path.c_str());
    return Fail(e);
  }
  if (::close(tmp->fd) != 0) return Fail(ErrnoError("close", destination, errno));
  return Ok();
}

Status RemoveAll(const stdfs::path& path) {
  stdfs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  int dirfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) {
    if (errno == ENOENT) return Ok();
    return Fail(ErrnoError("open", parent, errno));
  }
  std::string name = path.filename().string();
  // "tree/" has an empty file name and is refused here, as are the dot names, since none of them
  // names an entry in the parent folder.
  if (name.empty() || name == "." || name == "..") {
    ::close(dirfd);
    return Fail("remove " + path.string() + ": invalid path");
  }
  auto st = RemoveAt(dirfd, name.c_str(), path);
  ::close(dirfd);
  return st;
}

Status MakeDirs(const stdfs::path& path) {
  std::error_code ec;
  stdfs::create_directories(path, ec);
  if (ec) {
    // An error is ignored when the folder is there anyway, for example because another process
    // just made it.
    if (IsDirectory(path)) return Ok();
    return Fail(ErrnoError("mkdir", path, ec.value()));
  }
  return Ok();
}

bool Exists(const stdfs::path& path) {
  struct stat st {};
  // lstat counts a dangling symlink as existing; the three checks below use stat and follow links.
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileSize(const stdfs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace lumaread::fs
