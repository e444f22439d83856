// Raw bytes from any local process into the bridge: the real HTTP engine and
// routes over one end of a socket pair, with a real store holding one video
// (media, cover and subtitle files) so the file routes have something to serve.

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <thread>

#include "bridge/server.h"
#include "core/fs.h"
#include "fuzz/fuzz_util.h"
#include "library/store.h"

namespace {

using namespace lumaread;
constexpr const char* kVideoID = "dQw4w9WgXcQ";

// The server keeps a plain pointer to the store. Members are destroyed in reverse order, so the
// store must stay declared first to outlive the server.
struct World {
  std::unique_ptr<library::Store> store;
  std::unique_ptr<bridge::Server> server;
};

// Called before every input, since the world outlives a single input and an earlier one may have
// changed the library. It returns early when the entry and its media file are there; the cover and
// subtitle files are not looked at.
void EnsureVideo(library::Store& store) {
  auto got = store.GetVideo(kVideoID);
  if (got && got->has_value() && fs::IsRegularFile((*got)->MediaPath)) return;
  auto folder = store.LibraryDir() / "Fuzz clip [dQw4w9WgXcQ]";
  std::filesystem::create_directories(folder);
  (void)fs::WriteFileAtomic(folder / "video.mp4", std::string(4096, 'm'));
  (void)fs::WriteFileAtomic(folder / "cover.jpg", std::string(512, 'c'));
  (void)fs::WriteFileAtomic(folder / "video.en.srt", "1\n00:00:01,000 --> 00:00:02,500\nHello there\n\n");
  library::VideoItem v;
  v.VideoID = kVideoID;
  v.Title = "Fuzz clip";
  v.SourceURL = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
  v.FolderPath = folder.string();
  v.MediaPath = (folder / "video.mp4").string();
  v.CoverPath = (folder / "cover.jpg").string();
  v.MediaSize = 4096;
  v.Subtitles.push_back({"en", "video.en.srt", (folder / "video.en.srt").string(), "srt", false});
  if (!store.UpsertVideo(v)) std::abort();
}

World& TheWorld() {
  // Built on the first input and kept for the process. ScratchDir registers its cleanup during
  // this initializer, so at exit the world is destroyed before its folder is removed.
  static World w = [] {
    std::signal(SIGPIPE, SIG_IGN);
    const auto& dir = fuzz::ScratchDir();
    World w;
    auto store = library::Store::Open(dir / "data" / "lumaread.db", dir / "library");
    if (!store) std::abort();
    w.store = std::move(*store);
    bridge::Config c;
    c.Port = 0;
    c.Token = "fuzz-token-0123456789";
    c.AppDataDir = (dir / "data").string();
    // Stays valid when the World is moved out, because the move hands over the pointer and leaves
    // the store where it is.
    c.Store = w.store.get();
    c.ThumbnailHost = "http://127.0.0.1:9";  // nothing listens: cover fetches fail at once
    c.PingInterval = std::chrono::milliseconds(20);
    c.HeaderTimeout = std::chrono::milliseconds(500);
    c.BodyTimeout = std::chrono::milliseconds(500);
    w.server = bridge::NewServer(std::move(c));
    return w;
  }();
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = TheWorld();
  EnsureVideo(*w.store);
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  // Both ends block, so the server needs its own thread to drain input larger than the socket
  // buffer.
  std::thread serve([&] { w.server->serveConnection(fds[1]); });
  size_t off = 0;
  while (off < size) {
    ssize_t n = ::send(fds[0], data + off, size - off, MSG_NOSIGNAL);
    // The server may hang up early; the rest of the input is dropped and its reply is still read.
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::shutdown(fds[0], SHUT_WR);
  char buf[8192];
  // The reply is discarded. fds[1] is not closed in this function, so the loop ends when the
  // server closes its end or the read fails.
  while (::read(fds[0], buf, sizeof buf) > 0) {
  }
  ::close(fds[0]);
  serve.join();
  return 0;
}
