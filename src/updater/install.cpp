// Installation: the verified package goes to the desktop's package installer
// (PackageKit, a software centre, or apt-get through pkexec); the outcome is
// read back from dpkg's database, so the state says what really happened.

#include <unistd.h>

#include <cstdlib>
#include <sys/stat.h>

#include "core/fs.h"
#include "core/process.h"
#include "core/text.h"
#include "updater/manager.h"

namespace lumaread::updater {

namespace {

std::string StripV(std::string_view version) {
  std::string v = TrimAscii(version);
  if (!v.empty() && v.front() == 'v') v.erase(0, 1);
  return v;
}

bool Contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The last non-empty line of a program's output, for a failure's reason.
std::string LastLine(std::string_view out) {
  // Trimmed first, so the last newline found stands before text: "Reading\nE: broken\n" gives "E:
  // broken". Blank output gives "", and handOff then falls back to the exit status.
  std::string text = TrimAscii(out);
  size_t nl = text.find_last_of('\n');
  std::string line = nl == std::string::npos ? text : text.substr(nl + 1);
  line = TrimAscii(line);
  // Keeps a runaway line from filling the error shown to the user; the cut is at 300 bytes.
  if (line.size() > 300) line = line.substr(0, 300);
  return line;
}

// A path as one shell word, for the command the user copies.
std::string ShellWord(const std::string& s) {
  // Names made of these characters need no quoting and stay readable. An empty text is not plain,
  // as it would vanish from the command without quotes.
  bool plain = !s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+") ==
                                 std::string::npos;
  if (plain) return s;
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped
      // quote added and the quoting reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

// The result of handOff, built there with brace lists, so the order of the fields matters:
// swapping two would still compile and put the text in the wrong place.
struct Manager::HandOff {
  std::string outcome;    // kInstall*
  std::string installer;  // the program it went to
  std::string detail;     // why it failed
  std::string command;    // for kInstallManual
};

// Finds a program as a shell would: the first executable regular file in the search path, with
// options_.search_path taking the place of PATH when set. A name containing "/" is returned
// unchecked, and "" means not found.
std::string Manager::lookPath(std::string_view name) const {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  std::string dirs = options_.search_path;
  if (dirs.empty()) {
    const char* p = std::getenv("PATH");
    dirs = p != nullptr ? p : "/usr/bin:/bin";
  }
  size_t start = 0;
  // "<=" allows one more turn when the list ends in a colon. Empty entries are skipped, so the
  // current folder, which they stand for in a shell, is not searched.
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + std::string(name);
      struct stat st {};
      // Folders usually carry the execute bit too, so the file type is tested besides the
      // permission.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return "";
}

// Asks dpkg's database rather than an installer's exit code. A missing dpkg-query, an unknown
// package and a timeout all give "", which callers compare with the wanted version and so treat as
// not installed.
std::string Manager::installedVersion(const Context::Ptr& ctx) {
  std::string query = lookPath("dpkg-query");
  if (query.empty()) return "";
  proc::Options o;
  // ${Version} is a field for dpkg-query to fill in. It stands in a C++ string and must reach the
  // program unchanged.
  o.argv = {query, "--show", "--showformat=${Version}", options_.package_name};
  o.timeout = std::chrono::seconds(20);
  auto r = proc::Run(ctx, o);
  if (!r || !r->Success()) return "";
  return TrimAscii(r->out);
}

// Reads the control fields out of the package and compares name, version and architecture with
// what this build expects. Download calls it on the partial file, before the rename, so a package
// that does not fit does not get its final name.
Status Manager::checkPackageFields(const Context::Ptr& ctx, const std::filesystem::path& deb,
                                   const std::string& version) {
  std::string program = lookPath(options_.dpkg_deb);
  if (program.empty()) return Failf("{}: {} not found", kErrPackageMismatch, options_.dpkg_deb);
  proc::Options o;
  // Asked for several fields, dpkg-deb prints "Name: value" lines; for a single field it would
  // print the bare value, which the loop below could not read.
  o.argv = {program, "--field", deb.string(), "Package", "Version", "Architecture"};
  o.timeout = std::chrono::seconds(60);
  auto r = proc::Run(ctx, o);
  if (!r) return Wrap(kErrPackageMismatch, r.error());
  if (!r->Success()) return Failf("{}: not a Debian package ({})", kErrPackageMismatch, LastLine(r->err));
  std::map<std::string, std::string> fields;
  size_t start = 0;
  while (start < r->out.size()) {
    size_t nl = r->out.find('\n', start);
    std::string line = r->out.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    size_t colon = line.find(':');
    // Split at the first colon, so a version with an epoch survives: "Version: 1:0.3.0" gives
    // 1:0.3.0.
    if (colon != std::string::npos) fields[TrimAscii(line.substr(0, colon))] = TrimAscii(line.substr(colon + 1));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  std::string arch = DebianArch(platformKey_);
  // A field missing from the output reads as "" through the map's operator[] and is reported as a
  // mismatch.
  if (fields["Package"] != options_.package_name) {
    return Failf("{}: Package is \"{}\", expected \"{}\"", kErrPackageMismatch, fields["Package"], options_.package_name);
  }
  // Compared as text, more strictly than CompareSemver: a package version 0.3.0-1 does not match
  // v0.3.0.
  if (fields["Version"] != StripV(version)) {
    return Failf("{}: Version is \"{}\", expected \"{}\"", kErrPackageMismatch, fields["Version"], StripV(version));
  }
  // "all" marks a package that fits every Debian architecture.
  if (fields["Architecture"] != arch && fields["Architecture"] != "all") {
    return Failf("{}: Architecture is \"{}\", expected \"{}\"", kErrPackageMismatch, fields["Architecture"], arch);
  }
  return Ok();
}

// Tries the installers in a fixed order and stops at the first one that gives a usable answer. A
// program that is absent or cannot be run passes the turn to the next; if none is left, the user
// gets a command to copy. After each run dpkg's database decides whether the installation took
// place, ahead of exit codes and messages.
Manager::HandOff Manager::handOff(const Context::Ptr& ctx, const std::string& path, const std::string& version) {
  const std::string want = StripV(version);
  auto run = [&](std::vector<std::string> argv) {
    proc::Options o;
    o.argv = std::move(argv);
    // Both streams land in out, so LastLine finds the reason whichever one the program wrote it
    // to.
    o.combine_output = true;
    o.timeout = options_.install_timeout;
    o.capture_limit = 1 << 20;
    return proc::Run(ctx, o);
  };
  auto installed = [&] { return installedVersion(ctx) == want; };

  // PackageKit: the desktop's own installation service, with its password prompt.
  if (std::string pkcon = lookPath("pkcon"); !pkcon.empty()) {
    auto r = run({pkcon, "install-local", "--noninteractive", path});
    if (r) {
      if (installed()) return {kInstallInstalled, "pkcon", "", ""};
      // Lower-cased so that the searches below match in any letter case; "cancel" covers both
      // spellings, canceled and cancelled.
      std::string out = LowerAscii(r->out);
      // Without its daemon PackageKit cannot help: try the next way.
      bool no_service = Contains(out, "failed to contact packagekit") || Contains(out, "cannot connect to") ||
                        Contains(out, "packagekit daemon");
      if (!no_service) {
        if (Contains(out, "not authorized") || Contains(out, "not-authorized") || Contains(out, "cancel")) {
          return {kInstallCancelled, "pkcon", "", ""};
        }
        std::string why = LastLine(r->out);
        // A program that failed without printing anything is described by its exit status instead.
        return {kInstallFailed, "pkcon", why.empty() ? proc::ExitError(*r).message() : why, ""};
      }
    }
  }

  // A software centre opens the package in its own window.
  struct Window {
    const char* program;
    std::vector<std::string> args;
    bool returns_at_once;  // hands the file to a running instance and exits
  };
  // The flag decides what a return means. A program that hands the file on has exited before the
  // user chose, so the outcome is "opened", and a later check notices the installation through
  // installedVersion.
  const Window windows[] = {
      {"gnome-software", {"--local-filename=" + path}, true},
      {"plasma-discover", {path}, false},
      {"gdebi-gtk", {path}, false},
  };
  for (const auto& w : windows) {
    std::string program = lookPath(w.program);
    if (program.empty()) continue;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), w.args.begin(), w.args.end());
    auto r = run(argv);
    if (!r) continue;
    if (installed()) return {kInstallInstalled, w.program, "", ""};
    if (w.returns_at_once) return {kInstallOpened, w.program, "", ""};
    // The window was closed normally but the version is not installed, so the user is taken to
    // have declined.
    if (r->Success()) return {kInstallCancelled, w.program, "", ""};
    std::string why = LastLine(r->out);
    return {kInstallFailed, w.program, why.empty() ? proc::ExitError(*r).message() : why, ""};
  }

  // apt-get as root, after the desktop's authentication prompt.
  if (std::string pkexec = lookPath("pkexec"); !pkexec.empty()) {
    // The path contains "/", which makes apt-get take it as a local file rather than a package
    // name. apt-get itself is given by its full path, independent of lookPath.
    auto r = run({pkexec, "/usr/bin/apt-get", "install", "--yes", path});
    if (r) {
      if (installed()) return {kInstallInstalled, "pkexec", "", ""};
      // pkexec: 126 the prompt was dismissed, 127 no authorization.
      if (r->exit_code == 126) return {kInstallCancelled, "pkexec", "", ""};
      if (r->exit_code == 127) return {kInstallFailed, "pkexec", "not authorized", ""};
      std::string why = LastLine(r->out);
      return {kInstallFailed, "pkexec", why.empty() ? proc::ExitError(*r).message() : why, ""};
    }
  }

  return {kInstallManual, "", "", "sudo apt install " + ShellWord(path)};
}

// Installs the downloaded package and records the outcome; the restart itself is left to
// RestartIntoNewVersion. It blocks until the chosen installer returns, with mu_ free meanwhile so
// that State keeps answering.
Status Manager::InstallAndRestart(const Context::Ptr& ctx) {
  std::string path, digest, version;
  updater::State s;
  {
    std::lock_guard lock(mu_);
    if (state_.Stage == kStageInstalling || state_.Stage == kStageInstalled) return Ok();
    // A failed installation keeps DownloadedPath and may be tried again. A failed download does
    // not qualify, since Download clears InstallOutcome when it starts.
    bool retry = state_.Stage == kStageError && state_.InstallOutcome == kInstallFailed;
    if ((state_.Stage != kStageDownloaded && !retry) || state_.DownloadedPath.empty()) {
      return Fail(std::string(kErrNotDownloaded));
    }
    path = state_.DownloadedPath;
    digest = state_.SHA256;
    version = state_.LatestVersion;
    // Set under the lock that made the check, so a second call returns at once, and Download and
    // checkInternal leave the state alone while the installer runs.
    state_.Stage = kStageInstalling;
    state_.Error.clear();
    state_.InstallOutcome.clear();
    state_.Installer.clear();
    state_.InstallCommand.clear();
    s = changedLocked();
  }
  publish(s);
  // Verified again: the file may have changed on disk since the download.
  if (auto v = verifyFileSHA256(path, digest); !v) {
    {
      std::lock_guard lock(mu_);
      state_.Stage = kStageError;
      state_.Error = std::string(kErrTampered);
      // Without the path a further install attempt is refused, and the way forward is a new
      // Download.
      state_.DownloadedPath.clear();
      s = changedLocked();
    }
    publish(s);
    return Wrap(kErrTampered, v.error());
  }

  HandOff h = handOff(ctx, path, version);
  std::optional<Error> failure;
  {
    // Outcome, installer and command are stored in every case, so the interface can tell a
    // cancelled hand-over from one that was opened elsewhere, though both return to the downloaded
    // stage.
    std::lock_guard lock(mu_);
    state_.InstallOutcome = h.outcome;
    state_.Installer = h.installer;
    state_.InstallCommand = h.command;
    if (h.outcome == kInstallInstalled) {
      state_.Stage = kStageInstalled;
    } else if (h.outcome == kInstallFailed) {
      // Returned to the caller after the lock is released, with the same text as the published
      // state.
      failure = Error(fmt::format("{}: {}", kErrInstallFailed, h.detail));
      state_.Stage = kStageError;
      state_.Error = failure->message();
    } else {
      // Cancelled, opened elsewhere or left to the user: the package stays ready.
      state_.Stage = kStageDownloaded;
    }
    s = changedLocked();
  }
  publish(s);
  if (failure) return Fail(*failure);
  return Ok();
}

// Allowed only after an installation was confirmed. The flag is set before the quit callback runs,
// so the shutdown code can read it through RestartRequested; the callback runs without mu_, which
// that method needs.
Status Manager::RestartIntoNewVersion() {
  std::function<void()> quit;
  {
    std::lock_guard lock(mu_);
    if (state_.Stage != kStageInstalled) return Fail(std::string(kErrNotInstalled));
    restartRequested_ = true;
    quit = onQuit_;
  }
  if (quit) quit();
  return Ok();
}

bool Manager::RestartRequested() {
  std::lock_guard lock(mu_);
  return restartRequested_;
}

}  // namespace lumaread::updater
