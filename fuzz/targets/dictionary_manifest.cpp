// Dictionary packages from the public store: the manifest and the package
// document a local server answers with ("manifest\0package") through the real
// sync, which checks, parses and installs them. A manifest whose "sha256" is
// "fill" gets the package's real digest and length, so the package's own
// checks are reached.

#include <httplib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "account/client.h"
#include "account/dictionary.h"
#include "core/crypto.h"
#include "core/fs.h"
#include "core/json.h"
#include "fuzz/fuzz_util.h"
#include "library/store.h"

namespace {

using namespace lumaread;
constexpr const char* kLanguage = "englishFrench";

struct World {
  std::unique_ptr<library::Store> store;
  std::unique_ptr<account::Client> client;
  std::unique_ptr<account::Dictionaries> dictionaries;
  httplib::Server server;
  std::thread thread;
  std::mutex mu;
  std::string manifest, package;
};

World& TheWorld() {
  static World* w = [] {
    auto* w = new World;
    const auto& dir = fuzz::ScratchDir();
    auto store = library::Store::Open(dir / "data" / "lumaread.db", dir / "library");
    if (!store) std::abort();
    w->store = std::move(*store);
    w->client = std::make_unique<account::Client>(*w->store);
    w->server.Get(R"(/.*)", [w](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(w->mu);
      const bool manifest = req.path.ends_with("/manifest.json");
      res.set_content(manifest ? w->manifest : w->package, "application/json");
    });
    const int port = w->server.bind_to_any_port("127.0.0.1");
    if (port <= 0) std::abort();
    w->thread = std::thread([w] { w->server.listen_after_bind(); });
    while (!w->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    account::Dictionaries::Options o;
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    o.getenv = [url](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "LUMAREAD_DICT_R2_URL") return url;
      return std::nullopt;
    };
    w->dictionaries = std::make_unique<account::Dictionaries>(*w->client, *w->store, o);
    return w;
  }();
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = TheWorld();
  auto [manifest_text, package] = fuzz::SplitTwo(fuzz::AsText(data, size));
  std::string manifest(manifest_text);
  if (auto j = ParseJson(manifest); j && j->is_object() && j->value("sha256", Json()) == "fill") {
    (*j)["sha256"] = crypto::Sha256Hex(package);
    (*j)["byteLength"] = package.size();
    manifest = DumpJson(*j);
  }
  {
    std::lock_guard lock(w.mu);
    w.manifest = manifest;
    w.package = std::string(package);
  }
  // Each input starts from no installed package.
  const auto data_dir = fuzz::ScratchDir() / "data";
  const auto file = data_dir / "dictionaries" / (std::string(kLanguage) + ".json");
  std::error_code ec;
  std::filesystem::remove(file, ec);
  (void)w.store->SetSetting(std::string("dict.pkg.meta.v1:") + kLanguage, "");

  auto synced = w.dictionaries->SyncDictionaryPackage(Context::Background(), data_dir, kLanguage, true);
  if (synced && synced->updated) {
    // What was installed is whole JSON, and the stored record reads back.
    auto text = fs::ReadFile(file);
    FUZZ_CHECK(text.has_value());
    auto installed = ParseJson(*text);
    FUZZ_CHECK(installed.has_value() && installed->is_object());
    FUZZ_CHECK(synced->meta.has_value());
    auto back = account::parseDictionaryMeta(DumpJson(account::ToJson(*synced->meta)));
    FUZZ_CHECK(back.has_value() && back->version == synced->meta->version && back->sha256 == synced->meta->sha256);
  }
  (void)account::parseDictionaryMeta(manifest_text);
  return 0;
}
