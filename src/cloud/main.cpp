// lumaread-cloud: the self-hostable account service.

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cloud/config.h"
#include "cloud/server.h"
#include "cloud/service.h"
#include "core/log.h"

using namespace lumaread;

namespace {

// The SMTP URL as it may be logged: without any user:password@ part.
std::string RedactUrl(const std::string& url) {
  // Both searches begin after "://", so the slashes of the scheme itself aren't taken for the
  // start of a path.
  size_t scheme = url.find("://");
  size_t at = url.find('@', scheme == std::string::npos ? 0 : scheme + 3);
  size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (scheme == std::string::npos || at == std::string::npos || (slash != std::string::npos && at > slash)) return url;
  return url.substr(0, scheme + 3) + url.substr(at + 1);
}

}  // namespace

// Exit codes: 0 after help or a signalled stop, 1 when the service or server cannot start, 2 for
// bad arguments.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(cloud::Usage().c_str(), stdout);
      return 0;
    }
  }
  auto config = cloud::ParseConfig(args);
  if (!config) {
    log::Line(config.error().message());
    std::fputs(cloud::Usage().c_str(), stderr);
    return 2;
  }
  // Signals are taken by sigwait below, on this thread only.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Must come before Create and Start: new threads inherit this mask, and a sweeper or request
  // thread without it could take the signal and end the process before sigwait sees it.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A client that hangs up mid-reply then causes a write error instead of killing the process.
  signal(SIGPIPE, SIG_IGN);

  auto service = cloud::Service::Create(*config);
  if (!service) {
    log::Line(service.error().message());
    return 1;
  }
  // The server refers to the service, so it is declared later and destroyed first.
  auto server = cloud::HttpServer::Start(**service, *config);
  if (!server) {
    log::Line(server.error().message());
    return 1;
  }
  std::string mail = !config->dev_outbox.empty() ? "development outbox " + config->dev_outbox.string()
                     : !config->smtp_url.empty() ? "smtp " + RedactUrl(config->smtp_url)
                                                 : "not configured";
  log::Infof("lumaread-cloud {} serving on {} (store {}, mail {}, google sign-in {})", kAppVersion,
             (*server)->BaseUrl(), config->postgres.empty() ? "sqlite " + (config->data_dir / "cloud.db").string()
                                                            : std::string("postgres"),
             mail, config->google_client_id.empty() || config->google_client_secret.empty() ? "off" : "on");
  // The port line on stdout lets a parent process that asked for port 0 find it.
  std::printf("listening %s\n", (*server)->BaseUrl().c_str());
  // Piped stdout is block-buffered; without the flush the parent would wait while this process
  // sits in sigwait.
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  log::Infof("lumaread-cloud: stopping on signal {}", sig);
  (*server)->Stop();
  return 0;
}
