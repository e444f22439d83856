// Subtitles fetched beside a download, cover images and the cover back-fill.
#include "tasks/manager.h"

#include <algorithm>

#include "core/fs.h"
#include "core/process.h"
#include "core/text.h"
#include "library/store.h"
#include "subtitles/subtitles.h"
#include "tasks/internal.h"
#include "tasks/media_files.h"
#include "tasks/ytdlp.h"
#include "toolchain/manager.h"

namespace lumaread::tasks {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using internal::IsMissing;
using internal::OnExit;

// -------------------------------------------------------------- subtitles

std::vector<Manager::SubtitleFile> Manager::downloadVideoSubtitles(
    const Context::Ptr& ctx, const std::string& downloader, const std::string& converter,
    const stdfs::path& staging, const std::string& url, const std::string& targetLang) {
  // Runs the downloader once for written subtitles and, if still needed, once for automatic ones,
  // then returns at most one track per language. Failures are not reported: the result is just
  // shorter or empty.
  const stdfs::path subs = staging / "subs";
  if (!fs::MakeDirs(subs)) return {};
  // One time limit spans both passes, so a slow first pass leaves less for the second.
  auto limited = Context::WithTimeout(ctx, options_.subtitle_timeout);
  const std::string langs = buildYtDlpSubLangs(targetLang);

  const std::vector<std::string> access = downloaderAccessArgs(downloader);
  std::map<std::string, SubtitleFile> taken;
  // Written subtitles come first because the first track found for a language is kept, so an
  // automatic one cannot displace it.
  for (const char* flag : {"--write-subs", "--write-auto-subs"}) {
    const bool automatic = std::string_view(flag) == "--write-auto-subs";
    // Skipping the two dashes gives folders such as "subs/write-subs". With a folder per pass, a
    // file's origin is known from where it lies.
    const stdfs::path dir = subs / (flag + 2);
    if (!fs::MakeDirs(dir)) continue;
    proc::Options o;
    o.argv = BuildYtDlpSubtitleArgs(downloader, stdfs::path(converter).parent_path(), flag, langs,
                                    dir, url);
    InsertBeforeURL(o.argv, access);
    o.env = childEnv();
    o.capture = false;
    (void)proc::Run(limited, o);  // the exit status does not matter; the files do
    PrepareSiteSubtitles(dir);
    for (auto& track : collectDownloadedSubtitles(dir)) {
      if (!taken.contains(track.lang)) {
        stdfs::path words = track.path;
        // Only the last extension is swapped, so "x.en.srt" looks for "x.en.words.json". Without
        // such a file the path stays empty, which means no word timings.
        words.replace_extension(".words.json");
        if (!fs::IsRegularFile(words)) words.clear();
        taken[track.lang] = SubtitleFile{track.lang, track.path, automatic, words};
      }
    }
    // English from the first pass is enough to skip the automatic pass, even if other languages
    // are still lacking.
    if (taken.contains("en") || limited->Done()) break;
  }
  std::vector<SubtitleFile> out;
  // The order comes from SubtitleLanguageOrder, not from the map, and a language that list does
  // not name is left out.
  for (const auto& lang : SubtitleLanguageOrder()) {
    if (auto it = taken.find(lang); it != taken.end()) out.push_back(it->second);
  }
  return out;
}

// An unknown video or file name gives an empty optional, not an error; errors come from the store
// alone. File names match without regard to ASCII case.
Result<std::optional<VideoItem>> Manager::DropSubtitleTrack(const std::string& videoID,
                                                            const std::string& fileName) {
  auto video = store_.GetVideo(videoID);
  if (!video) return Fail(video.error());
  if (!video->has_value()) return std::optional<VideoItem>();
  VideoItem item = **video;
  auto it = std::find_if(item.Subtitles.begin(), item.Subtitles.end(),
                         [&](const library::SubtitleTrack& t) { return LowerAscii(t.FileName) == LowerAscii(fileName); });
  if (it == item.Subtitles.end()) return std::optional<VideoItem>();
  // The path is worked out before the erase, which invalidates the iterator. A track without a
  // stored path is looked for in the video's folder.
  const stdfs::path path = it->Path.empty() ? stdfs::path(item.FolderPath) / it->FileName : stdfs::path(it->Path);
  item.Subtitles.erase(it);
  auto saved = store_.UpsertVideo(item);
  if (!saved) return Fail(saved.error());
  // Files go after the row: a crash in between leaves a file no track names.
  std::error_code ec;
  // Errors are ignored on purpose: the row no longer names the track, and a track may have no
  // word-timing file.
  stdfs::remove(path, ec);
  stdfs::remove(path.parent_path() / subtitles::WordsFileName(path.filename().string()), ec);
  return std::optional<VideoItem>(*saved);
}

bool Manager::wantsSiteSubtitles(const EnqueueRequest& request) {
  // Without the site's subtitles a transcription that cannot run (no model, no
  // speech program) would leave the video without English ones.
  return !request.SkipBuiltInSubs || request.AutoTranscribe;
}

std::vector<Manager::SubtitleFile> Manager::keepSubtitleTracks(const std::vector<SubtitleFile>& fetched,
                                                               const stdfs::path& ready) {
  std::vector<SubtitleFile> kept;
  for (const auto& track : fetched) {
    const std::string name = fmt::format("video.{}.srt", track.lang);
    // A track whose file cannot be put in place is left out, so the library row built from this
    // list names no file that failed to arrive.
    if (!replaceFile(track.path, ready / name)) continue;
    SubtitleFile k = track;
    k.path = ready / name;
    // Cleared first so that a failed replacement below leaves no path into the staging folder. The
    // track itself is kept without its word timings.
    k.words.clear();
    if (!track.words.empty() && replaceFile(track.words, ready / subtitles::WordsFileName(name))) {
      k.words = ready / subtitles::WordsFileName(name);
    }
    kept.push_back(std::move(k));
  }
  return kept;
}

// Tries the cheapest source first: a JPEG used as it is, then a WebP or PNG converted, then a
// frame of the video. An empty video or converter path skips the steps that need it.
bool Manager::prepareCoverImage(const Context::Ptr& ctx, const std::string& converter,
                                const stdfs::path& image_dir, const stdfs::path& video,
                                const stdfs::path& cover) {
  std::error_code ec;
  std::vector<stdfs::path> files;
  // increment(ec) reports an error where ++ would throw. Links are not followed, so a link to an
  // image does not count as a file here.
  for (stdfs::directory_iterator it(image_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (stdfs::is_regular_file(it->symlink_status(sec)) && !sec) files.push_back(it->path());
  }
  if (ec) return false;
  // Directory order is unspecified; sorting makes the pick repeatable when several images are
  // present.
  std::sort(files.begin(), files.end());
  stdfs::path jpeg, other;
  for (const auto& f : files) {
    std::string name = LowerAscii(f.filename().string());
    if (jpeg.empty() && (name.ends_with(".jpg") || name.ends_with(".jpeg"))) jpeg = f;
    if (other.empty() && (name.ends_with(".webp") || name.ends_with(".png"))) other = f;
  }
  auto runConverter = [&](std::vector<std::string> args) {
    proc::Options o;
    o.argv = std::move(args);
    o.env = childEnv();
    o.timeout = options_.frame_timeout;
    o.capture = false;
    auto run = proc::Run(ctx, o);
    // A zero exit status is not enough: ffmpeg can succeed without writing a frame, for example
    // when the seek lies past the end.
    return run && run->Success() && fs::FileSize(cover) > 0;
  };

  if (!jpeg.empty()) {
    if (replaceFile(jpeg, cover) && fs::FileSize(cover) > 0) return true;
  }
  if (!other.empty() && !converter.empty()) {
    if (runConverter({converter, "-y", "-i", other.string(), "-frames:v", "1", "-q:v", "3",
                      cover.string()}))
      return true;
  }
  if (!video.empty() && !converter.empty()) {
    // Three seconds in avoids the very first frame; a clip shorter than that yields nothing there
    // and falls back to 0.
    for (const char* pos : {"3", "0"}) {
      if (ctx->Done()) break;
      if (runConverter({converter, "-y", "-ss", pos, "-i", video.string(), "-frames:v", "1",
                        "-q:v", "3", cover.string()}))
        return true;
    }
  }
  return false;
}

// Gives library videos that have media on disk but no usable cover a frame as cover. It does not
// install ffmpeg: without it the whole pass is skipped. A video that fails is passed over and the
// rest go on.
void Manager::BackfillMissingLocalCovers(const Context::Ptr& ctx) {
  auto videos = store_.ListVideos();
  if (!videos) return;
  auto ffmpeg = toolchain_.ResolvePath("ffmpeg");
  if (IsMissing(ffmpeg)) return;

  for (VideoItem item : *videos) {
    if (ctx->Done()) return;
    std::string coverPath = TrimAscii(item.CoverPath);
    // A cover that is named but absent or empty on disk counts as missing and is made again.
    if (!coverPath.empty() && fs::FileSize(coverPath) > 0) continue;
    if (TrimAscii(item.MediaPath).empty() || !fs::IsRegularFile(item.MediaPath)) continue;

    std::string folder = TrimAscii(item.FolderPath);
    stdfs::path dir = folder.empty() ? stdfs::path(item.MediaPath).parent_path() : stdfs::path(folder);
    stdfs::path cover = dir / library::kCoverFileName;

    MediaProbe probe = probeMedia(ctx, item.MediaPath);
    int64_t first = 0;
    // A tenth of the way in, held between 1 and 5 seconds: 6 s gives 0, raised to 1; 30 s gives 3;
    // 600 s gives 60, lowered to 5. Videos of 5 s or less, or of unknown length, start at 0.
    if (probe.duration_sec > 5) first = std::clamp<int64_t>(probe.duration_sec / 10, 1, 5);

    bool made = false;
    for (const std::string& pos : {std::to_string(first), std::string("0")}) {
      proc::Options o;
      // The width is capped at 960 without enlarging smaller pictures, and -2 keeps the shape with
      // an even height: 1920x1080 becomes 960x540.
      o.argv = {ffmpeg.path, "-hide_banner", "-loglevel", "error", "-y", "-ss", pos, "-i",
                item.MediaPath, "-frames:v", "1", "-vf", "scale='min(960,iw)':-2", "-q:v", "3",
                cover.string()};
      o.env = childEnv();
      o.timeout = options_.frame_timeout;
      o.capture = false;
      auto run = proc::Run(ctx, o);
      if (run && run->Success() && fs::FileSize(cover) > 0) {
        made = true;
        break;
      }
    }
    bool changed = false;
    if (made) {
      item.CoverPath = cover.string();
      changed = true;
    }
    // The probe was needed for the seek anyway, so a missing duration is filled in too, and saved
    // even when no cover could be made.
    if (item.DurationSec < 1 && probe.duration_sec > 0) {
      item.DurationSec = probe.duration_sec;
      changed = true;
    }
    if (!changed) continue;
    // Listeners hear of the video only after the row is stored, and get the stored version.
    if (auto saved = store_.UpsertVideo(item)) Broadcast(kEventVideoReady, library::ToJson(*saved));
  }
}

}  // namespace lumaread::tasks
