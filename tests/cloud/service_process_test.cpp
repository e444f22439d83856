// The lumaread-cloud program as an operator runs it: flags, config file,
// HTTPS from a certificate, the port line, shutdown on SIGTERM.

#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "cloud/config.h"
#include "cloud/server.h"
#include "cloud/service.h"
#include "core/context.h"
#include "core/json.h"
#include "core/process.h"
#include "tests/support/cloud_fixture.h"
#include "tests/support/temp_dir.h"

// Checks the service at three levels: the configuration parser called directly, an HTTPS server
// started inside the test process, and the built program spawned as a child. The child test
// depends on its order: it reads the port from the child's first output line, sends a request to
// that port, and only then signals the process and collects its exit status. Each test works in
// its own temporary directory. The parser test also changes one environment variable, which it
// sets just before the call and removes right after.
extern char** environ;

namespace lumaread::testing {
namespace {

using namespace std::chrono_literals;

// Starting from the executable's own location makes the result independent of the working
// directory. The three parent_path calls drop the file name, "cloud" and "tests": /b/tests/cloud/t
// gives /b, and then /b/src/cloud/lumaread-cloud.
std::filesystem::path Program() {
  // The test program sits in <build>/tests/cloud; the service in <build>/src/cloud.
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().parent_path() / "src" / "cloud" /
         "lumaread-cloud";
}

TEST(CloudConfig, ReadsFlagsFileAndEnvironmentButNoSecretFlags) {
  TempDir dir;
  auto file = dir.Write("cloud.conf",
                        "# comment\nlisten = 127.0.0.1:9000\nsmtp-password = from-file\n"
                        "google-client-secret = g-file\ncode-ttl = 300\n");
  ::setenv("LUMAREAD_CLOUD_GOOGLE_CLIENT_SECRET", "g-env", 1);
  // The address is set in the file and by a flag, the client secret in the file and the
  // environment, so each pair shows which source wins. The arguments also mix the "--name value",
  // "--name=value" and bare switch forms.
  auto c = cloud::ParseConfig({"--config", file.string(), "--data", dir.path().string(), "--listen=[::1]:9100",
                               "--trust-proxy", "--codes-per-hour", "7"});
  ::unsetenv("LUMAREAD_CLOUD_GOOGLE_CLIENT_SECRET");
  ASSERT_TRUE(c.has_value()) << c.error().message();
  // The brackets of [::1]:9100 only separate the IPv6 address from the port and are not part of
  // the host.
  EXPECT_EQ(c->listen_host, "::1");
  EXPECT_EQ(c->listen_port, 9100) << "flags win over the file";
  EXPECT_EQ(c->smtp_password, "from-file");
  EXPECT_EQ(c->google_client_secret, "g-env") << "the environment wins over the file";
  EXPECT_EQ(c->limits.code_ttl, 300s);
  EXPECT_EQ(c->limits.codes_per_hour, 7);
  EXPECT_TRUE(c->trust_proxy);

  struct Bad {
    std::vector<std::string> args;
    const char* says;
  };
  // Each list breaks one rule, and says is a fragment of the message that rule must produce. The
  // lists supply --data except where its absence is the point, so that error does not hide the
  // intended one.
  for (const auto& b : std::vector<Bad>{
           {{"--data", "/x", "--smtp-password", "p"}, "secret"},
           {{"--data", "/x", "--google-client-secret=p"}, "secret"},
           {{"--listen", "127.0.0.1:1"}, "--data"},
           {{"--data", "/x", "--listen", "nohost"}, "HOST:PORT"},
           {{"--data", "/x", "--code-ttl", "-5"}, "whole number"},
           {{"--data", "/x", "--tls-cert", "a.pem"}, "go together"},
           {{"--data", "/x", "--no-such-flag", "1"}, "unknown option"},
       }) {
    auto r = cloud::ParseConfig(b.args);
    // The second-to-last argument serves as a label; every list has at least two, so the index
    // stays in range.
    ASSERT_FALSE(r.has_value()) << b.args[b.args.size() - 2];
    EXPECT_NE(r.error().message().find(b.says), std::string::npos) << r.error().message();
    // Both secret cases use p as the value, so a message that echoed it in quotes would contain p
    // followed by a quote.
    EXPECT_EQ(r.error().message().find("p\""), std::string::npos) << "no secret value in the message";
  }
}

TEST(CloudServer, ServesHttpsFromCertificateAndRefusesPlainHttpOnPublicAddress) {
  TempDir dir;
  proc::Options o;
  // Makes a self-signed certificate for the loopback address. -nodes leaves the key unencrypted,
  // so it can be loaded without a passphrase.
  o.argv = {"openssl", "req",  "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
            "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()};
  o.combine_output = true;
  auto made = proc::Run(Context::Background(), o);
  ASSERT_TRUE(made.has_value() && made->Success()) << (made ? made->out : made.error().message());

  cloud::Config c;
  c.data_dir = dir / "data";
  // Port 0 lets the system choose a free port, which the client below reads back from the server.
  c.listen_port = 0;
  c.tls_cert = dir / "cert.pem";
  c.tls_key = dir / "key.pem";
  auto service = cloud::Service::Create(c);
  ASSERT_TRUE(service.has_value()) << service.error().message();
  // The server is given a reference to the service, which is declared earlier and therefore
  // destroyed later.
  auto server = cloud::HttpServer::Start(**service, c);
  ASSERT_TRUE(server.has_value()) << server.error().message();
  EXPECT_EQ((*server)->BaseUrl().rfind("https://127.0.0.1:", 0), 0u);
  httplib::SSLClient client("127.0.0.1", (*server)->port());
  // A self-signed certificate is its own issuer, so naming it as the authority lets the client
  // keep verification on.
  client.set_ca_cert_path((dir / "cert.pem").string());
  client.enable_server_certificate_verification(true);
  auto res = client.Get("/auth/desktop/config");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(ParseJson(res->body).has_value());

  cloud::Config plain = c;
  plain.tls_cert.clear();
  plain.tls_key.clear();
  // Without a certificate, an address reachable from other machines must be refused at start.
  plain.listen_host = "0.0.0.0";
  auto refused = cloud::HttpServer::Start(**service, plain);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("loopback"), std::string::npos);

  cloud::Config broken = c;
  broken.tls_key = dir / "cert.pem";
  EXPECT_FALSE(cloud::HttpServer::Start(**service, broken).has_value()) << "a key that is not a key";
}

TEST(CloudProgram, RunsWithDataListenAndDevOutboxAndStopsOnSigterm) {
  TempDir dir;
  std::string data = (dir / "data").string(), outbox = (dir / "outbox").string();
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Child side: standard output becomes the write end of the pipe, and the read end is closed.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string prog = Program().string();
  std::vector<std::string> args = {prog, "--data", data, "--listen", "127.0.0.1:0", "--dev-outbox", outbox};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay unchanged until the spawn is done. The
  // list has to end with a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ), 0) << prog;
  // The parent also closes its write end next; if it stayed open, the read loop would never see
  // end of file when the child exits without printing a line.
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);

  // "listening http://127.0.0.1:PORT"
  std::string line;
  char ch;
  while (line.find('\n') == std::string::npos && ::read(out[0], &ch, 1) == 1) line += ch;
  ::close(out[0]);
  ASSERT_EQ(line.rfind("listening http://127.0.0.1:", 0), 0u) << line;
  int port = std::atoi(line.substr(line.rfind(':') + 1).c_str());

  httplib::Client client("127.0.0.1", port);
  auto res = client.Post("/auth/email/request", R"({"email":"cli@example.com","language":"ko"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  auto files = std::distance(std::filesystem::directory_iterator(outbox), std::filesystem::directory_iterator());
  EXPECT_EQ(files, 1);
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "cloud.db"));

  ::kill(pid, SIGTERM);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  pid_t done = 0;
  // WNOHANG makes waitpid return 0 while the child runs, so this polls until the deadline. A
  // blocking wait would hang the test if the child ignored the signal.
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  // A stuck child is killed and reaped, but done stays 0, so the assertion below still fails.
  if (done == 0) ::kill(pid, SIGKILL), ::waitpid(pid, &status, 0);
  ASSERT_EQ(done, pid) << "still running 10 s after SIGTERM";
  // A process ended by the signal itself does not count as exited, so the program has to handle
  // SIGTERM and return 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace lumaread::testing
