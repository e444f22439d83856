#pragma once

#include <string_view>

#include <fmt/format.h>

namespace lumaread::log {

// One line on standard error: "2006/01/02 15:04:05 message". Never pass secrets.
void Line(std::string_view message);

template <typename... Args>
void Infof(fmt::format_string<Args...> f, Args&&... args) {
  Line(fmt::format(f, std::forward<Args>(args)...));
}

template <typename... Args>
void Warnf(fmt::format_string<Args...> f, Args&&... args) {
  Line("warn: " + fmt::format(f, std::forward<Args>(args)...));
}

// Formats the line without writing it (also used by tests).
std::string FormatLine(std::string_view message);

}  // namespace lumaread::log
