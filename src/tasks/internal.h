#pragma once

#include <functional>
#include <utility>

#include "core/error.h"
#include "core/json.h"
#include "toolchain/manager.h"

// Small helpers shared by the task manager's implementation files.
namespace lumaread::tasks::internal {

// Runs a function when the scope ends, however it ends.
class OnExit {
 public:
  explicit OnExit(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~OnExit() {
    if (fn_) fn_();
  }
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  std::function<void()> fn_;
};

// Type-checked readers for the JSON records: a missing key is fine, a value of
// another type is an error.
inline Status ReadString(const Json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return Ok();
  if (!it->is_string()) return Failf("json: cannot read {} as a string", key);
  out = it->get<std::string>();
  return Ok();
}

inline Status ReadBool(const Json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return Ok();
  if (!it->is_boolean()) return Failf("json: cannot read {} as a boolean", key);
  out = it->get<bool>();
  return Ok();
}

inline bool IsMissing(const toolchain::Manager::Resolved& r) {
  return r.source == toolchain::kSourceMissing || r.path.empty();
}

}  // namespace lumaread::tasks::internal
