/*
 * Runs real shell commands through Run and checks the lines, captures, exit data and errors that
 * come back. The process tests have the script print a pid, then read /proc to see whether its
 * group is really gone, because Run's return value alone cannot show that. Upper time bounds far
 * below the scripts' sleeps of 20 or 30 seconds tell a prompt return from one that waited for a
 * descendant. The tests need a Linux system with /bin/sh and the usual command-line tools.
 */
#include "core/process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "tests/support/temp_dir.h"

namespace lumaread::proc {
namespace {

using namespace std::chrono_literals;
using lumaread::testing::TempDir;

Options Shell(std::string script) {
  Options o;
  o.argv = {"/bin/sh", "-c", std::move(script)};
  return o;
}

// Processes of the group that are still alive (zombies are already dead).
std::vector<pid_t> LiveMembers(pid_t pgid) {
  std::vector<pid_t> live;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    // Only the all-digit entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself contain spaces or ')', so parsing
    // starts after the last one. In "12 (a) b) S 1 12" that leaves state S, parent 1 and group 12.
    // A process that vanished meanwhile gives no text and is skipped.
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + paren + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == pgid && state != 'Z' && state != 'X') live.push_back(std::stoi(name));
  }
  return live;
}

bool GroupGoneWithin(pid_t pgid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  // Killed processes take a moment to disappear, so the group is checked every 10 ms until it is
  // empty or the limit has passed.
  while (!LiveMembers(pgid).empty()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(ProcessTest, SplitsLinesOfBothStreamsAndReportsExitStatus) {
  std::vector<std::string> out, err;
  Options o = Shell(
      "printf 'one\\r\\ntwo\\n\\nthree'; printf 'warn\\n' >&2; printf 'a\\rb\\n' >&2; exit 3");
  o.on_stdout_line = [&](std::string_view l) { out.emplace_back(l); };
  o.on_stderr_line = [&](std::string_view l) { err.emplace_back(l); };
  auto r = proc::Run(Context::Background(), o);
  ASSERT_TRUE(r) << r.error().message();
  // The blank line survives as "", and "three" arrives although no break follows it.
  EXPECT_EQ(out, (std::vector<std::string>{"one", "two", "", "three"}));
  // Without split_cr the lone '\r' stays inside "a\rb".
  EXPECT_EQ(err, (std::vector<std::string>{"warn", "a\rb"}));
  // The capture holds the bytes as written, so the breaks missing from the lines are still here.
  EXPECT_EQ(r->out, "one\r\ntwo\n\nthree");
  EXPECT_EQ(r->err, "warn\na\rb\n");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->Success());
  EXPECT_EQ(ExitError(*r).message(), "exit status 3");

  // Carriage-return progress counts as lines when asked; "\r\n" is still one break.
  err.clear();
  o = Shell("printf '10%%\\r20%%\\r\\ndone\\n' >&2");
  o.split_cr = true;
  o.on_stderr_line = [&](std::string_view l) { err.emplace_back(l); };
  r = proc::Run(Context::Background(), o);
  ASSERT_TRUE(r);
  EXPECT_EQ(err, (std::vector<std::string>{"10%", "20%", "done"}));
  EXPECT_TRUE(r->Success());
}

TEST(ProcessTest, CutsLongLinesAtCapAndAlwaysDrainsPipes) {
  // 200000 bytes in one line, then a line exactly at the cap.
  std::vector<size_t> sizes;
  Options o = Shell("head -c 200000 /dev/zero | tr '\\0' x; echo; head -c 65536 /dev/zero | tr '\\0' y; echo");
  o.on_stdout_line = [&](std::string_view l) { sizes.push_back(l.size()); };
  auto r = proc::Run(Context::Background(), o);
  ASSERT_TRUE(r) << r.error().message();
  // 200000 is three pieces of 65536 plus 3392. The second line is exactly 65536 long and must come
  // as one piece with no empty one after it.
  EXPECT_EQ(sizes, (std::vector<size_t>{65536, 65536, 65536, 3392, 65536}));

  // Far more output than the pipe holds, no callbacks and a tiny capture: the
  // child must still finish instead of blocking on a full pipe.
  o = Shell("head -c 4000000 /dev/zero; head -c 3000000 /dev/zero >&2; echo end");
  // The limit counts for each stream separately, hence 100 bytes in both out and err below.
  o.capture_limit = 100;
  r = proc::Run(Context::Background(), o);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->Success());
  EXPECT_EQ(r->out.size(), 100u);
  EXPECT_EQ(r->err.size(), 100u);

  o.capture = false;
  r = proc::Run(Context::Background(), o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->out.empty());
}

TEST(ProcessTest, CombinedOutputKeepsOrderInOneStream) {
  std::vector<std::string> lines;
  Options o = Shell("echo a; echo b >&2; echo c");
  // Descriptors 1 and 2 of the child then share one pipe, so the order of the three echo commands
  // is the order of reading.
  o.combine_output = true;
  o.on_stdout_line = [&](std::string_view l) { lines.emplace_back(l); };
  o.on_stderr_line = [&](std::string_view) { ADD_FAILURE() << "no separate error stream"; };
  auto r = proc::Run(Context::Background(), o);
  ASSERT_TRUE(r);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(r->out, "a\nb\nc\n");
  EXPECT_EQ(r->err, "");
}

TEST(ProcessTest, PassesEnvironmentFolderAndStandardInput) {
  TempDir dir;
  // HOME prints as "unset" only if the given env replaces ours instead of being added to it.
  Options o = Shell("echo \"$GREETING:${HOME:-unset}\"; pwd; cat");
  o.env = std::vector<std::string>{"GREETING=hello world"};
  o.cwd = dir.path();
  o.stdin_data = "line from stdin\n";
  auto r = proc::Run(Context::Background(), o);
  ASSERT_TRUE(r) << r.error().message();
  // The temporary path may run through symbolic links, so it is resolved to match what pwd prints.
  EXPECT_EQ(r->out, "hello world:unset\n" + std::filesystem::canonical(dir.path()).string() +
                        "\nline from stdin\n");

  // Without stdin data the child reads /dev/null instead of our terminal.
  o = Shell("cat; echo done");
  r = proc::Run(Context::Background(), o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "done\n");

  // A child that never reads a large input neither hangs us nor kills us.
  o = Shell("exit 0");
  // 4 MiB is far more than a pipe holds by default, so the write cannot complete before the child
  // exits. Run has to drop the rest on EPIPE and still report success.
  o.stdin_data.assign(4 << 20, 'z');
  r = proc::Run(Context::Background(), o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Success());
}

TEST(ProcessTest, DoesNotLeakOurDescriptorsIntoTheChild) {
  TempDir dir;
  // Without the flag, only the closefrom action of the spawn keeps this descriptor out of the
  // child.
  int fd = ::open(dir.Write("held", "x").c_str(), O_RDONLY);  // no close-on-exec
  ASSERT_GE(fd, 0);
  auto r = proc::Run(Context::Background(), Shell("ls /proc/self/fd"));
  ::close(fd);
  ASSERT_TRUE(r);
  // ls sees 0, 1, 2 and its own directory handle only.
  size_t count = std::count(r->out.begin(), r->out.end(), '\n');
  EXPECT_EQ(count, 4u) << r->out;
}

TEST(ProcessTest, StartFailuresAreClear) {
  TempDir dir;
  auto plain = dir.Write("plain.txt", "not a program");
  struct Case {
    std::vector<std::string> argv;
    std::filesystem::path cwd;
    std::string message;
    bool not_found;
  } cases[] = {
      {{"lumaread-no-such-program"}, {},
       "start lumaread-no-such-program: executable file not found in $PATH", true},
      {{"/nonexistent/prog"}, {}, "start /nonexistent/prog: no such file or directory", true},
      {{plain.string()}, {}, "start " + plain.string() + ": permission denied", false},
      {{"/bin/sh"}, dir / "missing", "start /bin/sh: chdir " + (dir / "missing").string() + ": no such folder", true},
  };
  // The cases fail at different points: the PATH search, the spawn itself with "no such file" and
  // then "permission denied", and the folder check made before the spawn.
  for (const auto& c : cases) {
    Options o;
    o.argv = c.argv;
    o.cwd = c.cwd;
    auto r = proc::Run(Context::Background(), o);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(r.error().Is(ErrorKind::kNotFound), c.not_found) << c.message;
  }
  // Default options have an empty argv, which is refused before anything is looked up.
  EXPECT_FALSE(proc::Run(Context::Background(), Options{}));

  EXPECT_EQ(LookPath("sh").filename(), "sh");
  EXPECT_TRUE(LookPath("lumaread-no-such-program").empty());
  // A path with a slash is not searched for, but it must still be executable, and this text file
  // is not.
  EXPECT_TRUE(LookPath(plain.string()).empty());

  // A context that has already ended starts nothing.
  auto ctx = Context::WithCancel(nullptr);
  ctx->Cancel();
  auto r = proc::Run(ctx, Shell("echo started"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().IsCanceled());
}

TEST(ProcessTest, ReportsDeathBySignal) {
  for (auto [sig, text] : {std::pair{SIGKILL, "signal: killed"}, {SIGTERM, "signal: terminated"}}) {
    // The shell signals itself through $$, so the death is the child's own and not a kill by Run.
    auto r = proc::Run(Context::Background(), Shell(fmt::format("kill -{} $$", sig)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, -1);
    EXPECT_EQ(r->signal, sig);
    EXPECT_EQ(ExitError(*r).message(), text);
  }
}

TEST(ProcessTest, CancelKillsTheWholeProcessTree) {
  auto ctx = Context::WithCancel(Context::Background());
  // Written by the line callback on the thread inside Run and read by the canceller thread, hence
  // atomic. The shell's $$ is also the group number, because the child leads its own group.
  std::atomic<pid_t> pgid = 0;
  Options o = Shell("sleep 30 & sleep 30 & sh -c 'sleep 30' & echo $$; wait");
  o.on_stdout_line = [&](std::string_view l) { pgid = std::stoi(std::string(l)); };
  // Cancelling waits for five live members, so the kill meets running descendants and not a shell
  // that has yet to start them.
  std::jthread canceller([&] {
    while (pgid == 0 || LiveMembers(pgid).size() < 5) std::this_thread::sleep_for(5ms);
    ctx->Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = proc::Run(ctx, o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().IsCanceled());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(GroupGoneWithin(pgid, 2s)) << LiveMembers(pgid).size() << " left";
}

TEST(ProcessTest, TimeoutKillsTheGroup) {
  std::atomic<pid_t> pgid = 0;
  // exec turns the shell into the second sleep under the same pid, while the first sleep is
  // another member that must die with the group.
  Options o = Shell("echo $$; sleep 30 & exec sleep 30");
  o.timeout = 150ms;
  o.on_stdout_line = [&](std::string_view l) { pgid = std::stoi(std::string(l)); };
  auto start = std::chrono::steady_clock::now();
  auto r = proc::Run(Context::Background(), o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrorKind::kDeadlineExceeded));
  EXPECT_EQ(r.error().message(), "process timed out after 150ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(GroupGoneWithin(pgid, 2s));

  // A context deadline gives the context's own error.
  auto ctx = Context::WithTimeout(Context::Background(), 100ms);
  // No timeout is set in the options, so the kill comes through the cancel hook and the message is
  // the context's, not "process timed out".
  r = proc::Run(ctx, Shell("exec sleep 30"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context deadline exceeded");
}

TEST(ProcessTest, DescendantHoldingTheStreamsDoesNotHangRun) {
  struct Case {
    const char* name;
    std::string script;
    std::chrono::milliseconds timeout;
    bool want_ok;
  } cases[] = {
      // The child exits; a background job it left keeps stdout open.
      {"exit", "sleep 20 & echo $!; echo bye", 0ms, true},
      // Killed on time-out; a descendant in a session of its own survives the
      // group kill and still holds stderr.
      {"escaped", "setsid sleep 20 & echo $!; exec sleep 20", 150ms, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    Options o = Shell(c.script);
    o.timeout = c.timeout;
    o.on_stdout_line = [&](std::string_view l) { lines.emplace_back(l); };
    auto start = std::chrono::steady_clock::now();
    auto r = proc::Run(Context::Background(), o);
    auto took = std::chrono::steady_clock::now() - start;
    // The first line is the pid of the background sleep. Run leaves it alive in both cases, so the
    // test ends it here, before any check can return early.
    if (!lines.empty()) ::kill(std::stoi(lines[0]), SIGKILL);
    EXPECT_EQ(r.has_value(), c.want_ok) << c.name;
    // Run should give up after 500 ms of silence in the first case, and in the second 100 ms after
    // the kill at 150 ms; waiting for the sleep would take 20 seconds.
    EXPECT_LT(took, 3s) << c.name;
    if (c.want_ok && r) {
      EXPECT_TRUE(r->Success());
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[1], "bye");
    }
  }
}

}  // namespace
}  // namespace lumaread::proc
