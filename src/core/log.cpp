/*
 * Stamps a message with the local time and writes it to standard error. Formatting happens before
 * the lock, so threads queue only for the write loop.
 */
#include "core/log.h"

#include <unistd.h>

#include <ctime>
#include <mutex>
#include <string>

namespace lumaread::log {

std::string FormatLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::string line;
  // The stamp takes 19 bytes, the space and the line break one each: 21.
  line.reserve(message.size() + 21);
  line.append(stamp).append(" ").append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  return line;
}

void Line(std::string_view message) {
  static std::mutex mu;
  std::string line = FormatLine(message);
  std::lock_guard lock(mu);
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace lumaread::log
