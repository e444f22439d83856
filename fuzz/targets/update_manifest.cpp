// The update server's manifest, and the names and versions read from it.

#include "fuzz/fuzz_util.h"
#include "updater/manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumaread;
  std::string_view text = fuzz::AsText(data, size);
  if (auto m = updater::ParseManifest(text)) {
    (void)updater::resolvePlatformAsset(*m, updater::PlatformKey());
    (void)updater::CompareSemver(m->Version, "0.1.1");
    // The version names a folder of the installer cache.
    std::string dir = updater::sanitizeVersionDir(m->Version);
    FUZZ_CHECK(dir.find('/') == std::string::npos && dir != "." && dir != "..");
    (void)updater::installerExtension(m->DownloadURL);
  }
  auto [a, b] = fuzz::SplitTwo(text);
  int ab = updater::CompareSemver(a, b);
  FUZZ_CHECK(ab == -updater::CompareSemver(b, a));
  std::string dir = updater::sanitizeVersionDir(a);
  FUZZ_CHECK(dir.find('/') == std::string::npos && dir != "." && dir != "..");
  std::string ext = updater::installerExtension(a);
  FUZZ_CHECK(ext.find('/') == std::string::npos);
  return 0;
}
