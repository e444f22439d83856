/*
 * Handles the files around a video on disk: it tidies the subtitles a download leaves behind,
 * picks the media file and one subtitle track per language, finds subtitles beside a local video,
 * and moves a finished folder into place. Functions that list a folder go through PlainFiles,
 * whose name order settles ties. PrepareSiteSubtitles changes tracks in place, so it has to run
 * before collectDownloadedSubtitles for its results to be picked up. Nothing is remembered between
 * calls; the folders themselves carry the state.
 */
#include "tasks/media_files.h"

#include <fcntl.h>

#include <cstdio>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>

#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "tasks/ids.h"
#include "subtitles/encoding.h"
#include "subtitles/subtitles.h"
#include "tasks/ytdlp.h"

namespace lumaread::tasks {
namespace {

struct Entry {
  stdfs::path path;
  int64_t size = 0;
};

// Plain files of a folder in name order (symbolic links are not followed).
Result<std::vector<Entry>> PlainFiles(const stdfs::path& folder) {
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return Fail(Error(ec.message()));
  std::vector<Entry> out;
  for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return Fail(Error(ec.message()));
    std::error_code sec;
    auto st = it->symlink_status(sec);
    // An entry whose status cannot be read is left out instead of failing the whole listing.
    if (sec || !stdfs::is_regular_file(st)) continue;
    out.push_back({it->path(), fs::FileSize(it->path())});
  }
  // Directory order is unspecified, so sorting is what makes the "first one wins" choices of the
  // callers repeatable.
  std::sort(out.begin(), out.end(),
            [](const Entry& a, const Entry& b) { return a.path.filename() < b.path.filename(); });
  return out;
}

Status Rename(const stdfs::path& from, const stdfs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    // errno is saved first because building the message strings below may overwrite it.
    int err = errno;
    return Fail(fs::ErrnoError("rename", from.string() + " " + to.string(), err));
  }
  return Ok();
}

void RemoveQuietly(const stdfs::path& p) {
  std::error_code ec;
  stdfs::remove(p, ec);
}

constexpr int64_t kMaxSubtitleBytes = 32 << 20;

// Replaces only the last extension, so "sub.en.vtt" becomes "sub.en.srt" and the language code
// survives.
stdfs::path WithExtension(const stdfs::path& p, std::string_view ext) {
  stdfs::path out = p;
  out.replace_extension(ext);
  return out;
}

}  // namespace

// Works in two passes over one listing: the first turns WebVTT files into SRT, the second brings
// the remaining SRT files to UTF-8. Files that cannot be read or converted are passed over, and
// the caller gets no error.
void PrepareSiteSubtitles(const stdfs::path& folder) {
  auto files = PlainFiles(folder);
  if (!files) return;
  std::vector<stdfs::path> written;
  for (const auto& f : *files) {
    if (LowerAscii(f.path.extension().string()) != ".vtt" || f.size <= 0) continue;
    auto bytes = fs::ReadFile(f.path, kMaxSubtitleBytes);
    if (!bytes) continue;
    auto converted = subtitles::ConvertToSRT(*bytes);
    if (!converted) continue;
    const stdfs::path srt = WithExtension(f.path, ".srt");
    // A written-by-people WebVTT file in UTF-8 keeps the downloader's own conversion.
    const bool native = converted->rolling || converted->encoding != "UTF-8" || !fs::IsRegularFile(srt);
    // A native conversion replaces the SRT when captions roll, when the source was not UTF-8, or
    // when no SRT exists yet.
    if (!native) continue;
    if (!fs::WriteFileAtomic(srt, converted->srt)) continue;
    // Remembered only after a successful write, so that the second pass leaves this file alone.
    written.push_back(srt);
    if (!converted->words_json.empty()) {
      (void)fs::WriteFileAtomic(WithExtension(f.path, ".words.json"), converted->words_json);
    }
    if (converted->rolling) {
      const auto& b = converted->before;
      const auto& a = converted->after;
      log::Infof("subtitles: rolling captions {}: {} cues ({} repeated, {} flash) -> {} cues ({} repeated, {} flash)",
                 f.path.filename().string(), b.cues, b.repeated, b.flash, a.cues, a.repeated, a.flash);
    }
  }
  // The listing predates the first pass, so an SRT created there is not in it, while one that was
  // overwritten is caught by the check against written.
  for (const auto& f : *files) {
    if (LowerAscii(f.path.extension().string()) != ".srt" || f.size <= 0) continue;
    if (std::find(written.begin(), written.end(), f.path) != written.end()) continue;
    auto bytes = fs::ReadFile(f.path, kMaxSubtitleBytes);
    if (!bytes) continue;
    auto decoded = subtitles::DecodeText(*bytes);
    if (!decoded) {
      // An undecodable track is deleted so that collectDownloadedSubtitles cannot choose it by
      // name.
      RemoveQuietly(f.path);
      continue;
    }
    // The three bytes are the UTF-8 byte order mark; a file starting with them is rewritten even
    // though its encoding already matches.
    if (decoded->encoding != "UTF-8" || bytes->starts_with("\xEF\xBB\xBF")) {
      if (!fs::WriteFileAtomic(f.path, decoded->text)) RemoveQuietly(f.path);
    }
  }
}

// Returns true once target is written. The word-times file is an extra: failing to write it does
// not turn the import into a failure.
bool ImportSubtitleFile(const stdfs::path& source, const stdfs::path& target) {
  auto bytes = fs::ReadFile(source, kMaxSubtitleBytes);
  if (!bytes) return false;
  if (LowerAscii(source.extension().string()) == ".srt") {
    // An SRT file keeps its text as written; only its encoding changes.
    auto decoded = subtitles::DecodeText(*bytes);
    if (!decoded) {
      log::Warnf("subtitle {} not imported: {}", source.filename().string(), decoded.error().message());
      return false;
    }
    return fs::WriteFileAtomic(target, decoded->text).has_value();
  }
  auto converted = subtitles::ConvertToSRT(*bytes);
  if (!converted) {
    log::Warnf("subtitle {} not imported: {}", source.filename().string(), converted.error().message());
    return false;
  }
  if (!fs::WriteFileAtomic(target, converted->srt)) return false;
  if (!converted->words_json.empty()) {
    (void)fs::WriteFileAtomic(WithExtension(target, ".words.json"), converted->words_json);
  }
  return true;
}

// Takes the largest file that is not a known side product. With source.mp4 at 900 bytes and
// source.webm at 400, source.mp4 is returned; equal sizes go to the earlier name.
Result<stdfs::path> findDownloadedMedia(const stdfs::path& folder) {
  auto files = PlainFiles(folder);
  if (!files) return Wrap("read staging dir", files.error());
  static const char* kSkip[] = {".json", ".part", ".ytdl", ".jpg",  ".jpeg", ".png",
                                ".webp", ".srt",  ".vtt",  ".ass",  ".lrc",  ".txt"};
  // Points into the listing, which must stay unchanged until the path is copied out at the end.
  const Entry* best = nullptr;
  for (const auto& f : *files) {
    std::string name = LowerAscii(f.path.filename().string());
    bool skip = std::any_of(std::begin(kSkip), std::end(kSkip),
                            [&](const char* ext) { return name.ends_with(ext); });
    if (skip) continue;
    if (best == nullptr || f.size > best->size) best = &f;
  }
  if (best == nullptr) return Fail("yt-dlp completed but produced no media file");
  return best->path;
}

// Keeps the best-ranked file per language, then emits them in SubtitleLanguageOrder rather than in
// map order. A folder that cannot be listed gives an empty result.
std::vector<DownloadedSubtitle> collectDownloadedSubtitles(const stdfs::path& folder) {
  auto files = PlainFiles(folder);
  if (!files) return {};
  struct Candidate {
    int prio = 0;
    stdfs::path path;
  };
  std::map<std::string, Candidate> best;
  for (const auto& f : *files) {
    if (f.size <= 0) continue;
    auto cls = classifyYtDlpSubtitleFile(f.path.filename().string());
    if (!cls) continue;
    auto it = best.find(cls->lang);
    // The strict comparison keeps the earlier name on a tie: "sub.en-orig.srt" sorts before
    // "sub.en.srt" and both rank 3, so the first stays.
    if (it == best.end() || cls->prio > it->second.prio) best[cls->lang] = {cls->prio, f.path};
  }
  std::vector<DownloadedSubtitle> out;
  for (const auto& lang : SubtitleLanguageOrder()) {
    if (auto it = best.find(lang); it != best.end()) out.push_back({lang, it->second.path, false});
  }
  return out;
}

// Puts ready at target. An existing target is exchanged with it and ends up as the backup in
// staging; without one, a plain rename is enough.
Status publishVideoDir(const stdfs::path& ready, const stdfs::path& target,
                       const stdfs::path& staging) {
  LR_TRY(fs::MakeDirs(target.parent_path()));
  std::error_code ec;
  bool backed_up = false;
  stdfs::path backup = staging / "prev-backup";
  // symlink_status also counts a dangling link as present, so it is moved aside like a folder.
  if (stdfs::exists(stdfs::symlink_status(target, ec))) {
    // Swapping the two folders in one step leaves no moment without the
    // video's folder, which a crash between two renames would (start-up
    // empties staging, backup included).
    if (::renameat2(AT_FDCWD, ready.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      (void)fs::RemoveAll(backup);
      (void)Rename(ready, backup);
      // The new folder is already live here, so trouble with storing the old one is ignored.
      return Ok();
    }
    // Reached when the exchange is refused, for example by a file system without support for it.
    // The old folder has to leave first, because a rename cannot replace a folder that has
    // content.
    LR_TRY(Rename(target, backup));
    backed_up = true;
  }
  if (auto st = Rename(ready, target); !st) {
    // Puts the old folder back, and the caller still gets the error of the failed rename.
    if (backed_up) (void)Rename(backup, target);
    return st;
  }
  return Ok();
}

Status replaceFile(const stdfs::path& source, const stdfs::path& destination) {
  return fs::ReplaceFile(source, destination);
}

Status copyFile(const stdfs::path& source, const stdfs::path& destination) {
  return fs::CopyFile(source, destination);
}

// Returns the extension with its dot, or "" when the last dot belongs to a folder: "a.b/clip"
// gives "". Both slash kinds count as separators.
std::string LocalFileExtension(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return {};
  return std::string(path.substr(dot));
}

bool IsSupportedLocalVideoFile(std::string_view path) {
  std::string ext = LowerAscii(LocalFileExtension(path));
  for (const char* ok : {".mp4", ".mov", ".m4v", ".mkv", ".webm", ".avi", ".ts", ".flv", ".wmv"}) {
    if (ext == ok) return true;
  }
  return false;
}

// Suffixes are tried in order of preference, so an English SRT wins over an unmarked one and
// "clip.srt" wins over "clip.en.vtt". Empty files do not count; links are followed here, unlike in
// PlainFiles.
stdfs::path findSidecarSubtitle(const stdfs::path& video) {
  std::string name = video.filename().string();
  std::string ext = LocalFileExtension(name);
  std::string base = name.substr(0, name.size() - ext.size());
  for (const char* suffix : {".en.srt", ".en-US.srt", ".srt", ".en.vtt", ".vtt"}) {
    stdfs::path p = video.parent_path() / (base + suffix);
    std::error_code ec;
    auto st = stdfs::status(p, ec);
    if (!ec && stdfs::is_regular_file(st) && fs::FileSize(p) > 0) return p;
  }
  return {};
}

// Finds one non-English subtitle per language named after the video. For "talk.mp4", "talk.ja.srt"
// leaves ".ja" as its code part and is classified as "sub.ja.srt".
std::vector<Sidecar> findSecondLanguageSidecars(const stdfs::path& video) {
  std::string name = video.filename().string();
  std::string base = name.substr(0, name.size() - LocalFileExtension(name).size());
  auto files = PlainFiles(video.parent_path());
  if (!files) return {};
  struct Best {
    int prio = 0;
    stdfs::path path;
  };
  std::map<std::string, Best> best;
  for (const auto& f : *files) {
    const std::string file = f.path.filename().string();
    if (f.size <= 0 || file.size() <= base.size() + 1 || !file.starts_with(base + ".")) continue;
    // "<base>.<code>.srt" or ".vtt": the code is read as a downloaded track's is.
    std::string rest = file.substr(base.size());
    // For "talk.srt" the rest is ".srt", which a path treats as a name without extension, so a
    // file with no language code drops out here.
    std::string ext = LowerAscii(stdfs::path(rest).extension().string());
    if (ext != ".srt" && ext != ".vtt") continue;
    rest.resize(rest.size() - ext.size());
    if (rest.find('.', 1) != std::string::npos) continue;  // one code, nothing more
    auto cls = classifyYtDlpSubtitleFile("sub" + rest + ".srt");
    if (!cls || cls->lang == "en") continue;
    // An SRT beats a WebVTT file of the same code.
    const int prio = cls->prio * 2 + (ext == ".srt" ? 1 : 0);
    // Doubling keeps the code's rank ahead of the format: an exact "ja" gives 7 as SRT and 6 as
    // WebVTT, while "ja-jp" as SRT gives only 5.
    auto it = best.find(cls->lang);
    if (it == best.end() || prio > it->second.prio) best[cls->lang] = {prio, f.path};
  }
  std::vector<Sidecar> out;
  for (const auto& lang : SubtitleLanguageOrder()) {
    if (auto it = best.find(lang); it != best.end()) out.push_back({lang, it->second.path});
  }
  return out;
}

}  // namespace lumaread::tasks
