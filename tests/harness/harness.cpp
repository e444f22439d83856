// Hosts the real native core (store, managers, bridge, desktop service)
// without windows, for browser tests of the front end against the native side.
// Service calls arrive as POST /call {"method": id, "args": [...]} with the
// per-run token in "X-Harness-Token"; the first stdout line is a JSON object
// with the addresses and the token. Runs until standard input closes or SIGTERM.
//
// Usage: lumaread-harness <app-data-dir> <library-dir> [--tool-base=<url>]
//
// --model-base stands in for the speech-model mirrors (<url>/hf, <url>/mirror,
// their file lists <url>/hf-index, <url>/mirror-index).
// --update-url stands in for LUMAREAD_UPDATE_URL (the update manifest),
// --update-public-key for the key that signs it (hex), --update-search-path
// for PATH when the package installers are looked up (a folder of stand-ins).
// --tool-base points the toolchain's downloads and the downloader's latest
// release at a loopback server laid out like the real sources. The folder
// picker answers with the path last posted to /pick-folder ({"path": ...};
// "" or nothing posted means the user cancelled).

#include <signal.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string_view>
#include <utility>
#include <thread>

#include "core/crypto.h"
#include "core/json.h"
#include "core/log.h"
#include "desktop/runtime.h"
#include "toolchain/manager.h"

using namespace lumaread;

namespace {
std::atomic<bool> g_stop = false;
httplib::Server* g_server = nullptr;

// The Linux download sources of the toolchain, on another host.
void PointToolsAt(toolchain::Manager& tools, const std::string& base) {
  const std::string ytdlp_dir = base + "/yt-dlp/yt-dlp/releases/latest/download/";
  toolchain::DownloadSpec ytdlp;
  ytdlp.URL = ytdlp_dir + "yt-dlp_linux";
  ytdlp.ChecksumURL = ytdlp_dir + "SHA2-256SUMS";
  ytdlp.ChecksumFile = "yt-dlp_linux";
  tools.SetSpecOverride("yt-dlp", ytdlp);
  const std::string ff_dir = base + "/BtbN/FFmpeg-Builds/releases/download/latest/";
  for (const char* tool : {"ffmpeg", "ffprobe"}) {
    toolchain::DownloadSpec spec;
    spec.URL = ff_dir + "ffmpeg-master-latest-linux64-gpl.tar.xz";
    spec.ArchiveType = "tar.xz";
    spec.EntryName = tool;
    spec.ChecksumURL = ff_dir + "checksums.sha256";
    spec.ChecksumFile = "ffmpeg-master-latest-linux64-gpl.tar.xz";
    tools.SetSpecOverride(tool, spec);
  }
  tools.SetLatestURL("yt-dlp", base + "/yt-dlp/yt-dlp/releases/latest");
  toolchain::DownloadSpec deno;
  deno.URL = base + "/denoland/deno/releases/latest/download/deno-x86_64-unknown-linux-gnu.zip";
  deno.ArchiveType = "zip";
  deno.EntryName = "deno";
  deno.ChecksumURL = deno.URL + ".sha256sum";
  tools.SetSpecOverride("deno", deno);
  tools.SetLatestURL("deno", base + "/denoland/deno/releases/latest");
}

void OnSignal(int) {
  g_stop = true;
  if (g_server != nullptr) g_server->stop();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <app-data-dir> <library-dir> [--tool-base=<url>]\n", argv[0]);
    return 2;
  }
  std::string tool_base;
  desktop::RuntimeOptions options;
  for (int i = 3; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--tool-base=")) tool_base = a.substr(12);
    if (a.starts_with("--model-base=")) options.speech_model_base = a.substr(13);
    if (a.starts_with("--update-url=")) options.update_url = a.substr(13);
    if (a.starts_with("--update-public-key=")) options.update_public_key = a.substr(20);
    if (a.starts_with("--update-search-path=")) options.update_search_path = a.substr(21);
  }
  library::StorageDirs dirs;
  dirs.AppDataDir = argv[1];
  dirs.DefaultLibraryDir = argv[2];
  options.dirs = dirs;
  options.bridge_port = 0;
  std::vector<std::string> opened;  // videos the bridge asked to open, for tests
  std::mutex opened_mu;
  options.on_open_video = [&](const std::string& id) {
    std::lock_guard lock(opened_mu);
    opened.push_back(id);
  };
  auto rt = desktop::Runtime::Start(options);
  if (!rt) {
    log::Line(rt.error().message());
    return 1;
  }
  desktop::DesktopService& service = (*rt)->service();
  if (!tool_base.empty()) PointToolsAt((*rt)->toolchain(), tool_base);
  std::mutex pick_mu;
  std::string next_pick;
  service.callbacks().onChooseLibraryFolder = [&] {
    std::string chosen;
    {
      std::lock_guard lock(pick_mu);
      chosen = std::exchange(next_pick, "");
    }
    return service.UseChosenLibraryFolder(chosen);
  };
  std::string token = crypto::HexEncode(crypto::RandomBytes(16).value_or(std::string(16, 'x')));

  httplib::Server server;
  g_server = &server;
  auto cors = [](httplib::Response& res) {
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_header("Access-Control-Allow-Headers", "Content-Type, X-Harness-Token");
    res.set_header("Access-Control-Allow-Methods", "POST, GET, OPTIONS");
  };
  server.Options(".*", [&](const httplib::Request&, httplib::Response& res) { cors(res); });
  server.Post("/call", [&](const httplib::Request& req, httplib::Response& res) {
    cors(res);
    if (!crypto::ConstantTimeEqual(req.get_header_value("X-Harness-Token"), token)) {
      res.status = 403;
      res.set_content(R"({"error":"forbidden"})", "application/json");
      return;
    }
    auto body = ParseJson(req.body);
    Json reply = Json::object();
    if (!body || !body->is_object() || !(*body)["method"].is_number_unsigned()) {
      reply["error"] = "invalid arguments";
    } else {
      Json args = body->contains("args") ? (*body)["args"] : Json::array();
      auto result = service.Call((*body)["method"].get<uint32_t>(), args);
      if (result) {
        reply["result"] = *result;
      } else {
        reply["error"] = result.error().message();
      }
    }
    res.set_content(DumpJson(reply), "application/json");
  });
  server.Post("/pick-folder", [&](const httplib::Request& req, httplib::Response& res) {
    cors(res);
    if (!crypto::ConstantTimeEqual(req.get_header_value("X-Harness-Token"), token)) {
      res.status = 403;
      return;
    }
    auto body = ParseJson(req.body);
    std::lock_guard lock(pick_mu);
    next_pick = body && body->is_object() && (*body)["path"].is_string() ? (*body)["path"].get<std::string>() : "";
    res.set_content("{}", "application/json");
  });
  server.Get("/opened", [&](const httplib::Request&, httplib::Response& res) {
    cors(res);
    std::lock_guard lock(opened_mu);
    res.set_content(DumpJson(Json(opened)), "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    log::Line("harness: cannot listen");
    return 1;
  }
  Json info = {{"callUrl", "http://127.0.0.1:" + std::to_string(port) + "/call"},
               {"token", token},
               {"bridgeUrl", (*rt)->bridgeURL()},
               {"bridgeToken", service.GetRuntimeInfo().BridgeToken}};
  std::cout << DumpJson(info) << std::endl;

  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  std::thread stdin_watch([&] {
    char buf[256];
    while (!g_stop && ::read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    g_stop = true;
    server.stop();
  });
  stdin_watch.detach();
  server.listen_after_bind();
  (*rt)->Shutdown();
  return 0;
}
