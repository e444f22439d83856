#pragma once

// Start-up trace points: with LUMAREAD_TRACE_STARTUP set, one line on
// standard error per point, "startup <ms since the process started> <what>",
// so a timeline from exec to the first paint can be read off one run.

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace lumaread::trace {

namespace detail {
// The process's start on the boot clock, from /proc/self/stat (field 22).
inline double ProcessStartMs() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  return std::strtod(field.c_str(), nullptr) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}
}  // namespace detail

inline bool Enabled() {
  static const bool on = std::getenv("LUMAREAD_TRACE_STARTUP") != nullptr;
  return on;
}

inline void Startup(std::string_view what) {
  if (!Enabled()) return;
  static const double start = detail::ProcessStartMs();
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  double ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6 - start;
  std::fprintf(stderr, "startup %.1f %.*s\n", ms, static_cast<int>(what.size()), what.data());
}

}  // namespace lumaread::trace
