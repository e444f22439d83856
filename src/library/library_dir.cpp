// The library folder: folder names, item files, the manifest, the staging
// folder and the reconciliation between folders and rows.

#include <locale.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/fs.h"
#include "core/log.h"
#include "core/utf8.h"
#include "library/internal.h"
#include "library/store.h"

namespace lumaread::library {

namespace {

// Counted in code points, not bytes, and applied to the title alone: 80 three-byte characters make
// 240 bytes, and the bracketed id comes on top.
constexpr size_t kMaxTitleRunes = 80;
// 4 << 20 is 4194304 bytes, the size limit handed to ReadFile for an item file in step B.
constexpr int64_t kMaxItemFileBytes = 4 << 20;

// Decodes one rune at s[i], advancing i; an invalid byte gives U+FFFD and
// advances by one.
char32_t DecodeRune(std::string_view s, size_t& i) {
  const utf8::Decoded d = utf8::DecodeAt(s, i);
  i += d.size;
  return d.cp;
}

// The loop has no step of its own because DecodeRune moves i. Each invalid byte becomes one
// U+FFFD, so the result can hold as many runes as the input has bytes, but never more.
std::u32string Runes(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) out += DecodeRune(s, i);
  return out;
}

std::string Utf8(std::u32string_view runes) {
  std::string out;
  for (char32_t r : runes) utf8::AppendUtf8(out, r);
  return out;
}

// The range check covers U+2000 to U+200A. The zero-width space U+200B lies just outside it, so it
// counts as an ordinary character and stays in titles.
bool IsUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Covers control characters, white space and the punctuation that Windows forbids in file names,
// so a folder name built on Linux can also be copied there.
bool IsSeparator(char32_t r) {
  if (r < 0x20 || r == 0x7F) return true;
  switch (r) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return IsUnicodeSpace(r);
  }
}

// Looks for the ASCII space only, which is enough because sanitizeFolderTitle has already turned
// other white space into it. A string of nothing but dots and spaces comes back empty.
std::u32string TrimSpacesDots(std::u32string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '.')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '.')) --e;
  return std::u32string(s.substr(b, e - b));
}

// Made once on first use and kept for the life of the process. It is null where the system has no
// C.UTF-8 locale, so callers must check it before use.
locale_t UnicodeLocale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

// Two ASCII runes are compared without the locale. Otherwise both directions are tried, because
// some pairs meet only in one: the two small Greek sigmas differ in lower case but share one
// capital. With no locale, runes beyond ASCII match only when identical.
bool RuneEqualFold(char32_t a, char32_t b) {
  if (a == b) return true;
  if (a < 0x80 && b < 0x80) {
    auto lower = [](char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    return lower(a) == lower(b);
  }
  locale_t loc = UnicodeLocale();
  if (loc == static_cast<locale_t>(nullptr)) return false;
  auto wa = static_cast<wint_t>(a);
  auto wb = static_cast<wint_t>(b);
  return towlower_l(wa, loc) == towlower_l(wb, loc) || towupper_l(wa, loc) == towupper_l(wb, loc);
}

// Compares rune by rune after a length check, so a folding that changes the length, such as ß
// against ss, is no match.
bool EqualFold(std::string_view a, std::string_view b) {
  std::u32string ra = Runes(a);
  std::u32string rb = Runes(b);
  if (ra.size() != rb.size()) return false;
  for (size_t i = 0; i < ra.size(); ++i) {
    if (!RuneEqualFold(ra[i], rb[i])) return false;
  }
  return true;
}

}  // namespace

std::string TrimUnicodeSpace(std::string_view s) {
  std::u32string r = Runes(s);
  size_t b = 0;
  size_t e = r.size();
  while (b < e && IsUnicodeSpace(r[b])) ++b;
  while (e > b && IsUnicodeSpace(r[e - 1])) --e;
  // With nothing to trim, the original bytes go back untouched. A trimmed string is encoded again
  // from its runes, so an invalid byte in it comes out as U+FFFD.
  if (b == 0 && e == r.size()) return std::string(s);
  return Utf8(std::u32string_view(r).substr(b, e - b));
}

namespace {

// The result can be empty, as for a path ending in a slash, or "..", as for "/x/..". Names taken
// from item files therefore still go through IsPlainFileName.
std::string BaseName(const std::string& path) {
  if (path.empty()) return {};
  return stdfs::path(path).filename().string();
}

// Folder entries sorted by name.
Result<std::vector<stdfs::directory_entry>> ListDir(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return Fail(fs::ErrnoError("open", dir, ec.value()));
  std::vector<stdfs::directory_entry> out;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(*it);
  }
  // A read error fails the whole call, so a caller never takes half a listing for the full folder.
  if (ec) return Fail(fs::ErrnoError("read", dir, ec.value()));
  // The order is by raw bytes and does not depend on the file system. The list is also a snapshot,
  // so callers may rename or remove entries while they walk it.
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.path().filename().native() < b.path().filename().native(); });
  return out;
}

// Keeps a lone "/" as it is. Reconciliation compares this text with parent_path(), which has no
// trailing slash, so a library stored as "/data/lib/" would otherwise match none of its folders.
std::string StripTrailingSeparators(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

// A run of separators only sets pending_space, and the space is written when a real character
// follows. So "a/b:c" becomes "a b c", runs shrink to one space, and separators at either end add
// nothing.
std::string sanitizeFolderTitle(std::string_view title) {
  std::u32string out;
  bool pending_space = false;
  for (size_t i = 0; i < title.size();) {
    char32_t r = DecodeRune(title, i);
    if (IsSeparator(r)) {
      if (!out.empty()) pending_space = true;
      continue;
    }
    if (pending_space) {
      out += U' ';
      pending_space = false;
    }
    out += r;
  }
  out = TrimSpacesDots(out);
  // Trimmed a second time because the cut can expose a new end: 78 letters followed by " .bbb" are
  // cut to 80 runes ending in " .", and 78 remain.
  if (out.size() > kMaxTitleRunes) out = TrimSpacesDots(std::u32string_view(out).substr(0, kMaxTitleRunes));
  return Utf8(out);
}

// Never returns an empty name: a blank id becomes "video", and a title that is empty or equals the
// id apart from case gives the bare id. Otherwise the id in brackets keeps two videos with the
// same title apart.
std::string BuildVideoFolderName(std::string_view title, std::string_view video_id) {
  std::string base = TrimUnicodeSpace(video_id);
  if (base.empty()) base = "video";
  std::string clean = sanitizeFolderTitle(title);
  if (clean.empty() || EqualFold(clean, base)) return base;
  return fmt::format("{} [{}]", clean, base);
}

// Only the exact names "." and ".." are special, so "..hidden" passes. A backslash is refused
// although Linux allows it in names, and a NUL because it would end the name early in a system
// call.
bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Follows the library setting, so it points elsewhere as soon as that changes. The name starts
// with a dot, which makes step B of the reconciliation pass over it.
stdfs::path Store::PartialDir() { return LibraryDir() / kPartialDirName; }

namespace {

// True when child lies strictly below parent (both already made absolute and normal).
bool IsStrictlyInside(const stdfs::path& child, const stdfs::path& parent) {
  // Works on whole path components: against "/a/lib", "/a/lib/x" gives "x" and is inside,
  // "/a/lib2" gives "../lib2" and is not, and the folder itself gives ".".
  auto rel = child.lexically_relative(parent);
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

// weakly_canonical follows symlinks in the part that exists and tidies the rest as text, so a
// folder not made yet can be compared too. If that fails, only the text is tidied.
stdfs::path Resolved(const stdfs::path& p) {
  std::error_code ec;
  stdfs::path abs = stdfs::weakly_canonical(stdfs::absolute(p, ec), ec);
  if (ec) abs = stdfs::absolute(p, ec).lexically_normal();
  return abs;
}

// A new library folder must take new videos safely: refuse what would fail
// later (a file, a read-only disk, a folder we cannot write) and folders
// inside the current library, whose reconciliation would see video folders
// as a library of their own.
Status checkLibraryDirCandidate(const stdfs::path& candidate, const stdfs::path& current,
                                std::vector<stdfs::path>* created_dirs) {
  stdfs::path target = Resolved(candidate);
  std::error_code ec;
  // The nearest part of the path that exists already.
  stdfs::path existing = target;
  // Filled from the deepest path upwards: for /d/a/b with only /d present it holds /d/a/b, then
  // /d/a. The undo in SetLibraryDir relies on this order.
  std::vector<stdfs::path> missing;
  // symlink_status does not follow the last link, so a dangling symlink counts as existing and is
  // then refused as not being a folder.
  while (!stdfs::exists(stdfs::symlink_status(existing, ec)) && existing.has_relative_path()) {
    missing.push_back(existing);
    existing = existing.parent_path();
  }
  if (!stdfs::is_directory(existing, ec)) return Fail(std::string(kLibraryDirNotFolder));
  if (!current.empty() && IsStrictlyInside(target, Resolved(current))) {
    return Fail(std::string(kLibraryDirInsideLibrary));
  }
  struct statvfs vfs {};
  // A failing statvfs refuses nothing here; the write probe in SetLibraryDir has the last word.
  if (::statvfs(existing.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0) {
    return Fail(std::string(kLibraryDirReadOnly));
  }
  if (created_dirs != nullptr) *created_dirs = missing;
  return Ok();
}

}  // namespace

Status Store::SetLibraryDir(std::string_view path) {
  std::string dir = TrimUnicodeSpace(path);
  if (dir.empty()) return Fail("library directory cannot be empty");
  std::vector<stdfs::path> created;
  LR_TRY(checkLibraryDirCandidate(dir, LibraryDir(), &created));
  // A refused folder leaves no trace: only the empty folders made here go, deepest first.
  auto undo = [&created] {
    std::error_code ec;
    // remove deletes a directory only when it is empty and does nothing for one that was never
    // made, so the same list serves after a half-finished MakeDirs.
    for (const auto& d : created) stdfs::remove(d, ec);
  };
  if (auto st = fs::MakeDirs(dir); !st) {
    undo();
    return Wrap("create library dir", st.error());
  }
  // Proven by writing, not by permission bits: ACLs, root squash and
  // immutable folders all answer only to a real write.
  auto probe = fs::CreateTempFile(dir, ".write-test-");
  if (!probe) {
    undo();
    return Fail(std::string(kLibraryDirNotWritable));
  }
  ::close(probe->fd);
  std::error_code ec;
  stdfs::remove(probe->path, ec);
  // Stored only after the probe succeeded, and before the reconciliation, which finds its folder
  // by reading this setting.
  LR_TRY(SetSetting(kSettingLibraryDir, dir));
  return ReconcileLibraryDir();
}

// Stores the default path as an explicit value instead of clearing the setting, and skips the
// candidate check.
Status Store::ResetLibraryDir() {
  LR_TRY_WRAP(fs::MakeDirs(default_library_dir_), "create default library dir");
  LR_TRY(SetSetting(kSettingLibraryDir, default_library_dir_.string()));
  return ReconcileLibraryDir();
}

Status Store::CleanupPartialDir() { return CleanupPartialDir({}); }

Status Store::CleanupPartialDir(const std::set<std::string>& keep) {
  stdfs::path dir = PartialDir();
  auto entries = ListDir(dir);
  if (!entries) {
    if (entries.error().Is(ErrorKind::kNotFound)) return Ok();
    return Fail(entries.error());
  }
  for (const auto& e : *entries) {
    if (keep.contains(e.path().filename().string())) continue;
    (void)fs::RemoveAll(e.path());
  }
  return Ok();
}

Status Store::WriteLibraryManifest() {
  // Listed and written under one lock, so a later list is never replaced by an earlier one.
  std::lock_guard lock(manifest_write_mu_);
  auto videos = ListVideos();
  if (!videos) return Fail(videos.error());
  stdfs::path dir = LibraryDir();
  LR_TRY(fs::MakeDirs(dir));
  LibraryManifest m;
  m.SchemaVersion = 1;
  m.UpdatedAt = Now();
  for (const auto& v : *videos) {
    LibraryManifestRef r;
    r.VideoID = v.VideoID;
    r.Title = v.Title;
    r.Channel = v.Channel;
    r.FolderName = BaseName(v.FolderPath);
    r.MediaFile = BaseName(v.MediaPath);
    r.CoverFile = BaseName(v.CoverPath);
    r.DurationSec = v.DurationSec;
    r.MediaSize = v.MediaSize;
    r.CreatedAt = v.CreatedAt;
    r.UpdatedAt = v.UpdatedAt;
    m.Items.push_back(std::move(r));
  }
  return fs::WriteFileAtomic(dir / kManifestFileName, DumpJson(ToJson(m), 2));
}

Status Store::ReconcileLibraryDir() {
  const stdfs::path lib = LibraryDir();
  {
    auto entries = ListDir(lib);
    if (!entries) {
      if (entries.error().Is(ErrorKind::kNotFound)) return Ok();
      return Fail(entries.error());
    }
  }
  const std::string lib_text = StripTrailingSeparators(lib.string());

  // Folders some row names (after step A's renames): step B has nothing to
  // read there, which keeps a start with thousands of videos from parsing
  // every item file again.
  std::unordered_set<std::string> named;
  // Media of rows whose folder lies in this library, by video id. Where that
  // media is there, another folder of the video is the leftover of a move cut
  // short (every move writes the row before the earlier folder goes): taking
  // the row to it would bring back an older copy, and the next start would
  // swap the row back and forth between the two.
  std::unordered_map<std::string, std::string> row_media;

  // Step A: rows to folders.
  if (auto videos = ListVideos()) {
    named.reserve(videos->size());
    for (VideoItem item : *videos) {
      if (!item.FolderPath.empty()) named.insert(item.FolderPath);
      if (item.FolderPath.empty() || !fs::IsDirectory(item.FolderPath)) continue;
      stdfs::path folder(item.FolderPath);
      // One read of the folder finds both kinds of leftovers; most folders have neither.
      std::vector<stdfs::path> staging;
      bool temp_files = false;
      std::error_code ec;
      for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code tec;
        if (name.starts_with(".staging-") && it->is_directory(tec)) staging.push_back(it->path());
        temp_files = temp_files || name.starts_with(".tmp-");
      }
      for (const auto& dir : staging) (void)fs::RemoveAll(dir);
      if (temp_files) (void)fs::RemoveLeftoverTempFiles(folder);
      bool changed = false;

      // Folders named by the bare id get their title-bearing name.
      if (folder.parent_path().string() == lib_text && folder.filename().string() == item.VideoID) {
        std::string wanted = BuildVideoFolderName(item.Title, item.VideoID);
        stdfs::path target = folder.parent_path() / wanted;
        if (wanted != item.VideoID && !fs::Exists(target)) {
          std::error_code ec;
          stdfs::rename(folder, target, ec);
          if (!ec) {
            folder = target;
            item.FolderPath = target.string();
            item.MediaPath = (target / kMediaFileName).string();
            if (!item.CoverPath.empty()) item.CoverPath = (target / kCoverFileName).string();
            for (auto& t : item.Subtitles) {
              if (!t.FileName.empty()) t.Path = (target / t.FileName).string();
            }
            named.insert(item.FolderPath);
            changed = true;
          }
        }
      }

      if (item.CoverPath.empty() && fs::FileSize(folder / kCoverFileName) > 0) {
        item.CoverPath = (folder / kCoverFileName).string();
        changed = true;
      }

      if (!fs::Exists(folder / kItemFileName)) {
        writeItemFile(item);
        (void)fs::RemoveAll(folder / "meta.json");
      }

      if (changed && upsertVideoRecord(item)) writeItemFile(item);
      if (folder.parent_path().string() == lib_text) {
        row_media.emplace(item.VideoID, item.MediaPath);
      }
    }
  }

  // Step B: folders to rows.
  (void)fs::RemoveLeftoverTempFiles(lib);
  auto entries = ListDir(lib);
  if (!entries) return Fail(entries.error());
  std::vector<VideoItem> found;
  for (const auto& e : *entries) {
    std::string name = e.path().filename().string();
    if (name.starts_with(".") || named.contains(e.path().string()) || !fs::IsDirectory(e.path())) continue;
    const stdfs::path folder = e.path();
    (void)fs::RemoveLeftoverTempFiles(folder);
    auto text = fs::ReadFile(folder / kItemFileName, kMaxItemFileBytes);
    if (!text) continue;
    auto parsed = ParseJson(*text);
    if (!parsed) continue;
    auto decoded = VideoItemFromJson(*parsed);
    if (!decoded || decoded->VideoID.empty()) continue;
    VideoItem item = std::move(*decoded);

    const stdfs::path media = folder / kMediaFileName;
    if (!fs::IsRegularFile(media)) continue;
    if (auto row = row_media.find(item.VideoID); row != row_media.end() && fs::IsRegularFile(row->second)) {
      log::Infof("library: {} holds video {} whose row names another folder; left as it is", folder.string(),
                 item.VideoID);
      continue;
    }
    item.FolderPath = folder.string();
    item.MediaPath = media.string();
    item.MediaSize = fs::FileSize(media);
    item.CoverPath = fs::Exists(folder / kCoverFileName) ? (folder / kCoverFileName).string() : std::string();

    std::vector<SubtitleTrack> kept;
    for (auto& t : item.Subtitles) {
      std::string file = t.FileName.empty() ? BaseName(t.Path) : t.FileName;
      // A name from a copied item file must stay inside this folder.
      if (!IsPlainFileName(file) || !fs::IsRegularFile(folder / file)) continue;
      t.FileName = file;
      t.Path = (folder / file).string();
      kept.push_back(std::move(t));
    }
    item.Subtitles = std::move(kept);

    // No row names this folder: a new video, or one whose row names another folder.
    found.push_back(std::move(item));
  }
  (void)upsertVideoRecords(found);

  (void)CleanupStaleTasks();
  return WriteLibraryManifest();
}

}  // namespace lumaread::library
