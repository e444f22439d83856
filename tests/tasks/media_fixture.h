/*
 * Generates tiny video and image files in a temporary folder on first use, and registers a video
 * page with its poster and subtitle answers on a test HTTP server. The files come from shell calls
 * to ffmpeg, so the machine must have it on the PATH with the encoders named below. The Media
 * constructor is private, so Get() is the way to the one shared instance. ServePage calls it for
 * the poster, which means that serving a page can also start the encoding. ServePage does not
 * register media_path itself; the caller has to serve the video there.
 */
#pragma once

// Short clips made once per test program with the real ffmpeg, plus a local
// site that serves them as pages with a <video> source and <track> subtitles.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/crypto.h"
#include "core/fs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace lumaread::tasks::testing {

namespace stdfs = std::filesystem;

class Media {
 public:
  static const Media& Get() {
    // The first call runs the constructor and pays for the encoding; later calls return the same
    // object. Its destructor deletes the folder at program exit, so the paths are valid until
    // then.
    static Media m;
    return m;
  }
  stdfs::path dir;
  stdfs::path h264_mp4;  // H.264 (constrained baseline) / AAC, 2 s, 160x120
  stdfs::path vp9_webm;  // VP9 / Opus
  stdfs::path h264_mkv;  // H.264 / AAC in Matroska
  stdfs::path poster_jpg;
  stdfs::path poster_webp;

  ~Media() { (void)fs::RemoveAll(dir); }

 private:
  Media() {
    dir = stdfs::temp_directory_path() / ("lumaread-task-media-" + crypto::RandomDigits(8));
    stdfs::create_directories(dir);
    h264_mp4 = dir / "h264.mp4";
    vp9_webm = dir / "vp9.webm";
    h264_mkv = dir / "h264.mkv";
    poster_jpg = dir / "poster.jpg";
    poster_webp = dir / "poster.webp";
    // Both generated sources run without end, so -t 2 is what gives the clip its length.
    const std::string src =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=15 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000 -t 2 -shortest ";
    Run(src + "-c:v libx264 -profile:v baseline -pix_fmt yuv420p -c:a aac " + h264_mp4.string());
    Run(src + "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus " + vp9_webm.string());
    // This copies the streams of the MP4 into another container without encoding again, so it must
    // run after h264_mp4 has been written.
    Run("ffmpeg -v error -y -i " + h264_mp4.string() + " -c copy " + h264_mkv.string());
    Run("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120 -frames:v 1 " + poster_jpg.string());
    Run("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120 -frames:v 1 " + poster_webp.string());
  }
  static void Run(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("media set-up failed: " + cmd);
  }
};

inline const char* kEnglishVtt =
    "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nHello there\n\n00:00:01.000 --> 00:00:02.000\nSecond line\n";
inline const char* kJapaneseVtt = "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nこんにちは\n";
inline const char* kSpanishVtt = "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nHola\n";

// A page "<path>" whose video is served from media_path, with English,
// Japanese and Spanish tracks.
inline void ServePage(lumaread::testing::TestHttpServer& server, const std::string& path,
                      const std::string& media_path, const std::string& title = "Test Clip",
                      bool with_tracks = true) {
  std::string html = "<!DOCTYPE html><html><head><title>" + title +
                     "</title></head><body><video controls poster=\"/media/poster.jpg\">"
                     "<source src=\"" +
                     media_path + "\" type=\"video/mp4\">";
  if (with_tracks) {
    html +=
        "<track kind=\"subtitles\" srclang=\"en\" src=\"/subs/en.vtt\">"
        "<track kind=\"subtitles\" srclang=\"ja\" src=\"/subs/ja.vtt\">"
        "<track kind=\"subtitles\" srclang=\"es\" src=\"/subs/es.vtt\">";
  }
  html += "</video></body></html>";
  server.Reply(path, 200, html, {}, "text/html; charset=utf-8");
  server.ServeFile("/media/poster.jpg", Media::Get().poster_jpg, "image/jpeg");
  // The subtitle answers are registered even when with_tracks is false; that flag only decides
  // whether the page refers to them.
  server.Reply("/subs/en.vtt", 200, kEnglishVtt, {}, "text/vtt");
  server.Reply("/subs/ja.vtt", 200, kJapaneseVtt, {}, "text/vtt");
  server.Reply("/subs/es.vtt", 200, kSpanishVtt, {}, "text/vtt");
}

}  // namespace lumaread::tasks::testing
