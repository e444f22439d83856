// Hosts the real native core (store, managers, bridge, desktop service)
// without windows, for browser tests of the front end against the native side.
// Service calls arrive as POST /call {"method": id, "args": [...]} with the
// per-run token in "X-Harness-Token"; the first stdout line is a JSON object
// with the addresses and the token. Runs until standard input closes or SIGTERM.
//
// Usage: lumaread-harness <app-data-dir> <library-dir>

#include <signal.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>

#include "core/crypto.h"
#include "core/json.h"
#include "core/log.h"
#include "desktop/runtime.h"

using namespace lumaread;

namespace {
std::atomic<bool> g_stop = false;
httplib::Server* g_server = nullptr;

void OnSignal(int) {
  g_stop = true;
  if (g_server != nullptr) g_server->stop();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <app-data-dir> <library-dir>\n", argv[0]);
    return 2;
  }
  desktop::RuntimeOptions options;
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
