/*
 * Starts a child program with posix_spawn in a process group of its own, feeds its standard input
 * and turns its output into line callbacks and bounded captures, all from one poll loop on the
 * calling thread. Each chunk read from a pipe goes through a LineSplitter, which copies raw bytes
 * to the capture and hands finished lines to the callback. A Group is shared between that loop and
 * the context's cancel hook, so either can kill the children, and it is marked finished before the
 * result is chosen. A smaller path launches xdg-open and leaves a detached thread to collect its
 * exit.
 */
#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "core/fs.h"

extern char** environ;

namespace lumaread::proc {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Once the child itself has exited, a stream that stays open belongs to a
// descendant that outlived it; stop waiting for it after this much silence.
constexpr milliseconds kLingerAfterExit{500};
// After SIGKILL to the whole group, only a process that has left the group can hold a stream open
// for long, so a shorter silence is enough.
constexpr milliseconds kLingerAfterKill{100};
// Without a pidfd the child's exit is found by polling.
constexpr milliseconds kExitPollTick{20};

// Sole owner of one descriptor. Moving leaves -1 in the source, and -1 means nothing is held, so
// each descriptor is closed by one Fd only.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.Release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> MakePipe() {
  int fds[2];
  // Close-on-exec is set as the pipe is created, so a program started by another thread at that
  // moment cannot inherit a write end and hold back our EOF.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(fs::ErrnoError("create", "pipe", errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// "30s", "1.5s", "200ms".
std::string FormatDuration(milliseconds d) {
  // 30000 gives "30s" and 200 gives "200ms"; 1500 is printed as "1.500" and stripped to "1.5s".
  // Whole seconds have already returned, so the stripping meets a non-zero digit before the point.
  auto ms = d.count();
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  if (ms < 1000) return fmt::format("{}ms", ms);
  std::string s = fmt::format("{:.3f}", static_cast<double>(ms) / 1000.0);
  while (s.back() == '0') s.pop_back();
  return s + "s";
}

// Splits one stream into lines and keeps the bounded capture.
class LineSplitter {
 public:
  // A null pointer and an empty function both turn line splitting off. A max_line of 0 is raised
  // to 1, because cutting at 0 would emit empty pieces and never shorten the line.
  LineSplitter(const std::function<void(std::string_view)>* on_line, size_t max_line,
               bool split_cr, std::string* capture, size_t capture_limit)
      : on_line_(on_line && *on_line ? on_line : nullptr),
        max_line_(max_line == 0 ? 1 : max_line),
        split_cr_(split_cr),
        capture_(capture),
        capture_limit_(capture_limit) {}

  // Chunks may end anywhere: line_ and after_cr_ carry an unfinished line or half a "\r\n" into
  // the next call. The capture takes the raw bytes, breaks included, and once it is full the
  // callback still gets its lines.
  void Feed(std::string_view data) {
    if (capture_ && capture_->size() < capture_limit_) {
      capture_->append(data.substr(0, capture_limit_ - capture_->size()));
    }
    if (!on_line_) return;
    for (char c : data) {
      if (c == '\n') {
        if (after_cr_) {  // the second half of a "\r\n" break
          after_cr_ = false;
          continue;
        }
        // Without split_cr_ a '\r' is stored like any other byte, so "one\r\n" stands here as
        // "one\r" and goes out as "one". A '\r' further inside, as in "a\rb", stays in the line.
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        Emit();
        continue;
      }
      after_cr_ = false;
      if (c == '\r' && split_cr_) {
        Emit();
        // "20%\r\n" has just emitted "20%"; remembering the '\r' lets the '\n' be swallowed
        // instead of adding an empty line.
        after_cr_ = true;
        continue;
      }
      line_.push_back(c);
      // A '\r' just past the cap may still be half of a "\r\n" break: hold it.
      if (line_.size() > max_line_ && !(line_.size() == max_line_ + 1 && c == '\r')) {
        // With a cap of 4, "abcde" is cut into "abcd" with "e" left in line_, while "abcd\r\n"
        // waits at five bytes and ends as plain "abcd". A line of exactly the cap is not cut, so
        // no empty piece follows it.
        CutPiece();
      }
    }
  }

  // Passes on a last line that had no break, less a trailing '\r'. Call it once, after the last
  // Feed; output that ended in a break leaves nothing to emit.
  void Finish() {
    if (!on_line_) return;
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    while (line_.size() > max_line_) CutPiece();
    if (!line_.empty()) Emit();
  }

 private:
  void Emit() {
    (*on_line_)(line_);
    line_.clear();
  }
  void CutPiece() {
    // Emit clears line_, so the part beyond the cap has to be saved first. The line must be at
    // least max_line_ long here, or substr throws.
    std::string rest = line_.substr(max_line_);
    line_.resize(max_line_);
    Emit();
    line_ = std::move(rest);
  }

  const std::function<void(std::string_view)>* on_line_;
  size_t max_line_;
  bool split_cr_;
  std::string* capture_;
  size_t capture_limit_;
  std::string line_;
  bool after_cr_ = false;
};

// Shared with the context hook, which may run on another thread at any time.
struct Group {
  std::mutex mu;
  pid_t pgid = 0;
  bool finished = false;  // the group is no longer ours to signal
  std::atomic<bool> killed_by_ctx = false;

  // Returns false when there was nothing left to kill.
  bool Kill(bool by_ctx) {
    // Testing finished and sending the signal happen under one lock, so Finish cannot come between
    // them and let the signal reach an unrelated group that reuses the number.
    std::lock_guard lock(mu);
    if (finished) return false;
    // Set before the signal goes out, so when Run sees the child die of it the reason is already
    // recorded.
    if (by_ctx) killed_by_ctx = true;
    ::kill(-pgid, SIGKILL);
    return true;
  }
  void Finish() {
    std::lock_guard lock(mu);
    finished = true;
  }
};

// Blocks SIGPIPE on this thread while writing to the child's standard input,
// so a child that exits early gives EPIPE instead of killing us; a SIGPIPE
// raised by our own writes is consumed before the old mask comes back.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE pending from before is not ours. It is noted here so that the destructor leaves it
    // for the caller instead of consuming it.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      struct timespec zero {};
      while (sigtimedwait(&pipe_set_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_set_;
  sigset_t old_;
  bool was_pending_ = false;
};

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// A name with a slash is checked as it stands and never searched for. Otherwise the first PATH
// folder with a match wins: "/a::/b" tries /a, skips the empty entry, then tries /b.
std::filesystem::path LookPath(std::string_view name) {
  if (name.empty()) return {};
  auto executable = [](const std::filesystem::path& p) {
    std::error_code ec;
    // Folders usually carry the execute bit too, so access alone would accept them.
    return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path p(name);
    return executable(p) ? p : std::filesystem::path();
  }
  const char* path_env = std::getenv("PATH");
  // The fallback list applies only when PATH is unset; a PATH that is set but empty finds nothing.
  std::string_view dirs = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // An empty entry would mean the current folder; never search it implicitly.
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (executable(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return {};
}

// The signal is tested first because exit_code is -1 after a signal death. SIGKILL is described as
// "Killed", which gives "signal: killed"; a number without a description falls back to the number
// itself.
Error ExitError(const Outcome& outcome) {
  if (outcome.signal != 0) {
    const char* desc = ::sigdescr_np(outcome.signal);
    std::string text = desc ? desc : fmt::format("signal {}", outcome.signal);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return Error("signal: " + text);
  }
  return Error(fmt::format("exit status {}", outcome.exit_code));
}

Result<Outcome> Run(const Context::Ptr& ctx_in, const Options& options) {
  Context::Ptr ctx = ctx_in ? ctx_in : Context::Background();
  if (options.argv.empty() || options.argv[0].empty()) return Fail("start: no program given");
  const std::string& program = options.argv[0];
  // A context that has already ended is reported before any pipe or process exists.
  if (ctx->Done()) return Fail(ctx->Err());

  std::filesystem::path exe = program;
  if (program.find('/') == std::string::npos) {
    exe = LookPath(program);
    if (exe.empty()) {
      return Fail(Error(fmt::format("start {}: executable file not found in $PATH", program),
                        ErrorKind::kNotFound));
    }
  }
  // Checked up front because posix_spawn returns a bare error number: a missing folder and a
  // missing program would both read as "no such file".
  if (!options.cwd.empty() && !fs::IsDirectory(options.cwd)) {
    return Fail(Error(fmt::format("start {}: chdir {}: no such folder", program,
                                  options.cwd.string()),
                      ErrorKind::kNotFound));
  }

  auto out_pipe = MakePipe();
  if (!out_pipe) return Wrap("start " + program, out_pipe.error());
  // Stays empty in combined mode, so err_fd is invalid later and the loop neither polls it nor
  // waits for it.
  Pipe err_pipe;
  if (!options.combine_output) {
    auto p = MakePipe();
    if (!p) return Wrap("start " + program, p.error());
    err_pipe = std::move(*p);
  }
  Pipe in_pipe;
  if (!options.stdin_data.empty()) {
    auto p = MakePipe();
    if (!p) return Wrap("start " + program, p.error());
    in_pipe = std::move(*p);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_pipe.read.valid()) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe.read.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_pipe->write.get(), 1);
  posix_spawn_file_actions_adddup2(
      &actions, options.combine_output ? out_pipe->write.get() : err_pipe.write.get(), 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  // Nothing else of ours leaks into the child, whatever its close-on-exec flag.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Process group 0 makes the child the leader of a new group whose number is its pid, which is
  // what lets Group::Kill reach its descendants through -pgid. Ignored signals survive exec, so
  // those listed below are put back to their defaults.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  posix_spawnattr_setsigmask(&attr, &empty_mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<std::string> argv_copy = options.argv;
  argv_copy[0] = program;
  std::vector<char*> argv;
  // posix_spawn wants mutable char pointers ending in a null. They point into argv_copy, which
  // must neither change nor go away before the call.
  for (auto& a : argv_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy;
  std::vector<char*> envp;
  if (options.env) {
    env_copy = *options.env;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
  }

  // SIGPIPE stays blocked in the child until exec (the mask is reset by attr).
  SigpipeGuard sigpipe_guard;
  pid_t pid = 0;
  // The error comes back as the return value, not through errno, so rc is what gets reported.
  int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(),
                         options.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Fail(fs::ErrnoError("start", program, rc));

  // Only the child holds the far ends now; EOF then means the child side closed.
  out_pipe->write.Reset();
  err_pipe.write.Reset();
  in_pipe.read.Reset();

  // Shared ownership keeps the Group alive for as long as the hook holds its copy, whichever side
  // lets go last.
  auto group = std::make_shared<Group>();
  group->pgid = pid;
  Context::Registration reg = ctx->OnCancel([group] { group->Kill(true); });

  // A pidfd becomes readable when the child exits, so poll can sleep without a time limit and
  // still wake for it. When the call fails the Fd is invalid and the loop ticks every 20 ms
  // instead.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidfd.valid()) ::fcntl(pidfd.get(), F_SETFD, FD_CLOEXEC);

  Outcome outcome;
  LineSplitter out_lines(&options.on_stdout_line, options.max_line, options.split_cr,
                         options.capture ? &outcome.out : nullptr, options.capture_limit);
  LineSplitter err_lines(&options.on_stderr_line, options.max_line, options.split_cr,
                         options.capture ? &outcome.err : nullptr, options.capture_limit);

  Fd out_fd = std::move(out_pipe->read);
  Fd err_fd = std::move(err_pipe.read);
  Fd in_fd = std::move(in_pipe.write);
  // POLLOUT promises only some room. A blocking write of a large input could stall here while the
  // child is itself blocked on output that nobody reads.
  if (in_fd.valid()) SetNonBlocking(in_fd.get());
  size_t in_written = 0;

  const auto start = Clock::now();
  const bool has_timeout = options.timeout.count() > 0;
  const auto deadline = start + options.timeout;
  bool timed_out = false;
  bool reaped = false;
  int wait_status = 0;
  Clock::time_point last_activity = start;  // last output, or the child's exit
  std::vector<char> buf(64 * 1024);

  auto try_reap = [&] {
    if (reaped) return;
    pid_t r;
    do {
      r = ::waitpid(pid, &wait_status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    // ECHILD means there is no child left to wait for, so it ends the waiting as well. The silence
    // is then counted from this moment.
    if (r == pid || (r < 0 && errno == ECHILD)) {
      reaped = true;
      last_activity = Clock::now();
    }
  };

  for (;;) {
    try_reap();
    if (reaped) {
      // The normal end: the child is collected and both streams have reached EOF. With a stream
      // still open, the loop goes on until 500 ms, or 100 ms after a kill, pass without output.
      if (!out_fd.valid() && !err_fd.valid()) break;
      bool killed = timed_out || group->killed_by_ctx;
      if (Clock::now() - last_activity >= (killed ? kLingerAfterKill : kLingerAfterExit)) break;
    }

    if (has_timeout && !timed_out && Clock::now() >= deadline) {
      // The flag makes the kill happen once and takes the deadline out of later waits. The loop
      // carries on, to collect the child and read what is left in the pipes.
      timed_out = true;
      group->Kill(false);
      continue;
    }

    std::vector<pollfd> fds;
    // Closed streams are left out of the set, so positions differ from round to round; -1 marks
    // one that is not polled.
    int out_i = -1, err_i = -1, in_i = -1, pid_i = -1;
    if (out_fd.valid()) {
      out_i = static_cast<int>(fds.size());
      fds.push_back({out_fd.get(), POLLIN, 0});
    }
    if (err_fd.valid()) {
      err_i = static_cast<int>(fds.size());
      fds.push_back({err_fd.get(), POLLIN, 0});
    }
    if (in_fd.valid()) {
      in_i = static_cast<int>(fds.size());
      fds.push_back({in_fd.get(), POLLOUT, 0});
    }
    if (!reaped && pidfd.valid()) {
      pid_i = static_cast<int>(fds.size());
      fds.push_back({pidfd.get(), POLLIN, 0});
    }

    auto now = Clock::now();
    std::optional<Clock::duration> wait;
    // Keeps the shortest of the limits that apply: with 30 s left and no pidfd, the wait is 20 ms.
    // If none applies, poll waits until something happens.
    auto limit = [&](Clock::duration d) { wait = wait ? std::min(*wait, d) : d; };
    if (has_timeout && !timed_out) limit(deadline - now);
    if (!reaped && !pidfd.valid()) limit(kExitPollTick);
    if (reaped) {
      bool killed = timed_out || group->killed_by_ctx;
      limit(last_activity + (killed ? kLingerAfterKill : kLingerAfterExit) - now);
    }
    int timeout_ms = -1;
    if (wait) {
      // Rounding up avoids spinning on zero waits when 0.4 ms remains. The floor at zero matters
      // because a negative value would make poll wait forever.
      auto ms = std::chrono::ceil<milliseconds>(std::max(*wait, Clock::duration::zero()));
      timeout_ms = static_cast<int>(std::min<int64_t>(ms.count(), 1 << 30));
    }

    int n = ::poll(fds.data(), fds.size(), timeout_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Not expected; fall back to waiting for the child without its output.
      out_fd.Reset();
      err_fd.Reset();
      in_fd.Reset();
      continue;
    }

    auto drain = [&](int index, Fd& fd, LineSplitter& lines) {
      // Any event leads to a read, hang-up and error included, since read then returns the
      // remaining data, EOF or the error. One read per round gives both streams their turn.
      if (index < 0 || fds[index].revents == 0) return;
      ssize_t got = ::read(fd.get(), buf.data(), buf.size());
      if (got > 0) {
        lines.Feed({buf.data(), static_cast<size_t>(got)});
        last_activity = Clock::now();
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.Reset();
      }
    };
    drain(out_i, out_fd, out_lines);
    drain(err_i, err_fd, err_lines);

    if (in_i >= 0 && fds[in_i].revents != 0) {
      std::string_view rest = std::string_view(options.stdin_data).substr(in_written);
      ssize_t put = ::write(in_fd.get(), rest.data(), rest.size());
      if (put > 0) {
        in_written += static_cast<size_t>(put);
        // Closing after the last byte gives the child its EOF; a program such as cat would
        // otherwise wait for more.
        if (in_written == options.stdin_data.size()) in_fd.Reset();
      } else if (put < 0 && errno != EINTR && errno != EAGAIN) {
        in_fd.Reset();  // the child stopped reading; the rest is dropped
      }
    }
    (void)pid_i;
  }

  // Whatever still holds the streams open is cut off here.
  out_fd.Reset();
  err_fd.Reset();
  in_fd.Reset();
  // Runs before the outcome is judged, so the callbacks receive a last unbroken line even when Run
  // goes on to return an error.
  out_lines.Finish();
  err_lines.Finish();

  if (!reaped) {
    // Streams closed early; the child itself may still be running.
    for (;;) {
      pid_t r = ::waitpid(pid, &wait_status, WNOHANG);
      if (r == pid || (r < 0 && errno != EINTR)) break;
      if (has_timeout && !timed_out && Clock::now() >= deadline) {
        timed_out = true;
        group->Kill(false);
      }
      if (pidfd.valid()) {
        pollfd p{pidfd.get(), POLLIN, 0};
        int ms = -1;
        if (has_timeout && !timed_out) {
          ms = static_cast<int>(std::chrono::ceil<milliseconds>(deadline - Clock::now()).count());
          ms = std::max(ms, 0);
        }
        ::poll(&p, 1, ms);
      } else {
        ::poll(nullptr, 0, static_cast<int>(kExitPollTick.count()));
      }
    }
  }
  reg.Reset();
  // A cancel arriving after this finds finished set and neither signals nor sets killed_by_ctx, so
  // the checks below see a settled value.
  group->Finish();

  // The context's error wins when both the context and the time limit have struck.
  if (group->killed_by_ctx) return Fail(ctx->Err());
  if (timed_out) {
    return Fail(Error(fmt::format("process timed out after {}", FormatDuration(options.timeout)),
                      ErrorKind::kDeadlineExceeded));
  }
  if (WIFEXITED(wait_status)) {
    // Only a normal exit fills exit_code; after a signal it keeps its initial -1.
    outcome.exit_code = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    outcome.signal = WTERMSIG(wait_status);
  }
  return outcome;
}

Status OpenWithXdgOpen(const std::string& target) {
  std::string program = "xdg-open";
  // The target travels as one argument with no shell command built around it, so spaces and quotes
  // need no escaping. The const_cast only satisfies the signature of posix_spawnp.
  std::vector<char*> argv = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Fail(std::string("exec: \"xdg-open\": ") + std::strerror(rc));
  // What the opened program does is not ours to report; only its exit is collected.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return Ok();
}

}  // namespace lumaread::proc
