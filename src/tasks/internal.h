#pragma once

#include <functional>
#include <utility>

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

inline bool IsMissing(const toolchain::Manager::Resolved& r) {
  return r.source == toolchain::kSourceMissing || r.path.empty();
}

}  // namespace lumaread::tasks::internal
