#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace lumaread::proc {

struct Options {
  // argv[0] is the program: a path, or a bare name looked up on this
  // process's PATH (not the PATH of env).
  std::vector<std::string> argv;
  // "KEY=VALUE" entries; nullopt inherits this process's environment.
  std::optional<std::vector<std::string>> env;
  std::filesystem::path cwd;  // empty: this process's folder
  // Standard error goes into the standard-output stream (one reader, one order).
  bool combine_output = false;
  // Killed (whole process group) after this long; zero means no limit.
  std::chrono::milliseconds timeout{0};
  // Called on the thread running Run, one call per line without the line
  // break ("\n" or "\r\n"); lines longer than max_line are cut into pieces of
  // max_line bytes. A last line without a break is passed on at the end.
  std::function<void(std::string_view)> on_stdout_line;
  std::function<void(std::string_view)> on_stderr_line;
  size_t max_line = 64 * 1024;
  // A lone "\r" also ends a line (carriage-return progress updates).
  bool split_cr = false;
  // Keep the output text in the result (bounded; the pipes are drained anyway).
  bool capture = true;
  size_t capture_limit = 16 * 1024 * 1024;
  // Written to standard input, which is then closed; empty gives /dev/null.
  std::string stdin_data;
};

struct Outcome {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out;  // captured standard output (or combined output)
  std::string err;  // captured standard error (empty in combined mode)
  bool Success() const { return exit_code == 0; }
};

// Runs a child in its own process group and waits for it. The call fails when
// the program cannot be started, when ctx ends (the error is ctx->Err(); the
// whole group is killed), or when the timeout passes (kDeadlineExceeded,
// "process timed out after Ns"). A non-zero exit is not a failure of the call:
// look at Outcome.
Result<Outcome> Run(const Context::Ptr& ctx, const Options& options);

// "exit status N" or "signal: killed", like the error of a failed run.
Error ExitError(const Outcome& outcome);

// Finds a bare program name on PATH (":"-separated); empty when absent.
std::filesystem::path LookPath(std::string_view name);

// Hands target (a path or URL) to xdg-open without waiting for it; fails only
// when xdg-open cannot be started. The child is reaped in the background.
Status OpenWithXdgOpen(const std::string& target);

}  // namespace lumaread::proc
