// Request headers the media, cover and subtitle routes read themselves:
// byte ranges and the three HTTP date forms, planned against a file.
// Input: "<Range>\0<If-Modified-Since>".

#include "bridge/content.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumaread;
  auto [range, date] = fuzz::SplitTwo(fuzz::AsText(data, size));
  for (int64_t file_size : {int64_t{0}, int64_t{1}, int64_t{1000}, int64_t{1} << 40}) {
    if (auto ranges = bridge::ParseRange(range, file_size)) {
      for (const auto& r : *ranges) {
        FUZZ_CHECK(r.start >= 0 && r.length > 0 && r.start + r.length <= file_size);
      }
    }
    std::string r(range), d(date);
    auto header = [&](const char* name) -> std::string {
      std::string_view n(name);
      if (n == "Range") return r;
      if (n == "If-Modified-Since" || n == "If-Range" || n == "If-Unmodified-Since") return d;
      return "";
    };
    auto plan = bridge::PlanFileResponse("GET", header, file_size, 1700000000);
    FUZZ_CHECK(plan.offset >= 0 && plan.length >= 0 && plan.offset + plan.length <= file_size);
  }
  if (auto t = bridge::ParseHTTPDate(date)) (void)bridge::FormatHTTPDate(*t);
  return 0;
}
