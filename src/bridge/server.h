#pragma once

// The browser bridge: a small HTTP API on 127.0.0.1 for the browser
// extension and the player (videos, downloads, media, covers, subtitles,
// dictionary packages and the event stream).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <httplib.h>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "library/records.h"

namespace lumaread::library {
class Store;
}
namespace lumaread::tasks {
class Manager;
}
namespace lumaread::toolchain {
class Manager;
}

namespace lumaread::http {
class HttpServer;
}

namespace lumaread::bridge {

using http::HttpServer;

inline constexpr int kDefaultPort = 48215;

struct Config {
  int Port = -1;  // negative: 48215; 0: the system picks a port
  std::string Version;  // empty: the application version
  std::string Token;    // empty: no route asks for a token
  std::string AppDataDir;
  library::Store* Store = nullptr;
  tasks::Manager* Tasks = nullptr;
  toolchain::Manager* Toolchain = nullptr;
  std::function<void(const std::string& videoID)> OnOpenVideo;
  std::function<void()> OnFocusDesktop;

  // The video platform's thumbnail image host (scheme and host).
  std::string ThumbnailHost = "https://i.ytimg.com";
  // Comment lines that keep idle event streams alive.
  std::chrono::milliseconds PingInterval{20000};
  // Limit for reading a request line and headers.
  std::chrono::milliseconds HeaderTimeout{10000};
  // A request body that makes no progress this long ends the connection.
  std::chrono::milliseconds BodyTimeout{60000};
};

class Server {
 public:
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on 127.0.0.1 and serves in the background.
  Status Start();
  std::string Addr() const { return addr_; }
  std::string BaseURL() const;
  // Graceful stop within ctx's deadline; requests still running then are cut off.
  Status Shutdown(const Context::Ptr& ctx);

  const Config& config() const { return config_; }

  // --- route internals (public for tests) ---
  std::optional<std::string> ensureLocalCover(const Context::Ptr& ctx, const library::VideoItem& video);
  // Client connections with a thread serving them.
  size_t openConnections() const;
  // Serves one already connected socket on the calling thread, without
  // listening (fuzzing).
  void serveConnection(int fd);

 private:
  friend std::unique_ptr<Server> NewServer(Config config);
  explicit Server(Config config);
  void handle(const httplib::Request& req, httplib::Response& res);
  bool route(const httplib::Request& req, httplib::Response& res);

  void health(const httplib::Request& req, httplib::Response& res);
  void listVideos(httplib::Response& res);
  void getVideo(const std::string& id, httplib::Response& res);
  void openVideo(const std::string& id, httplib::Response& res);
  void deleteVideo(const std::string& id, httplib::Response& res);
  void listDownloads(httplib::Response& res);
  void postDownload(const httplib::Request& req, httplib::Response& res);
  void extensionDownload(const httplib::Request& req, httplib::Response& res);
  void cancelDownload(const std::string& id, httplib::Response& res);
  void events(const httplib::Request& req, httplib::Response& res);
  void media(const httplib::Request& req, const std::string& id, httplib::Response& res);
  void cover(const httplib::Request& req, const std::string& id, httplib::Response& res);
  void subtitles(const httplib::Request& req, const std::string& id, httplib::Response& res);
  void dictionary(const std::string& language, httplib::Response& res);

  bool tokenOK(const httplib::Request& req) const;
  bool mediaExists(const library::VideoItem& v) const;
  void openInDesktop(const std::string& id);
  std::optional<library::VideoItem> videoForFileRoute(const std::string& raw_id, httplib::Response& res);
  void serveFile(const httplib::Request& req, httplib::Response& res, const std::string& path,
                 const std::string& content_type, const char* missing, const char* stat_error,
                 bool ranges);

  Config config_;
  std::unique_ptr<HttpServer> http_;
  std::string addr_;
};

std::unique_ptr<Server> NewServer(Config config);

// Replies value as JSON with the status.
void writeJSON(httplib::Response& res, int status, const Json& value);
// {"error": message}
void writeJSONError(httplib::Response& res, int status, const std::string& message);

}  // namespace lumaread::bridge
