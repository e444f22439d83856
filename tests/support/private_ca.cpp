/*
 * Makes a short-lived certificate authority and a server certificate signed by it through three
 * runs of the openssl command: a self-signed root, a server key with its signing request, then the
 * signature. The later steps read files that the earlier ones left in the folder, so their order
 * is fixed, and the first failure ends the sequence.
 */
#include "tests/support/private_ca.h"

#include <fstream>
#include <string>
#include <vector>

#include "core/process.h"

namespace lumaread::testing {

namespace {

Status Openssl(std::vector<std::string> args) {
  proc::Options o;
  o.argv = {"openssl"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  // openssl reports its errors on stderr; merging the streams puts them into the message built
  // from r->out.
  o.combine_output = true;
  auto r = proc::Run(Context::Background(), o);
  if (!r) return Fail(r.error());
  if (!r->Success()) return Failf("openssl {}: {}", args.front(), r->out);
  return Ok();
}

}  // namespace

Result<PrivateCa> MakePrivateCa(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  PrivateCa ca{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  const std::string ca_key = (dir / "ca.key").string(), csr = (dir / "server.csr").string();
  const std::string ext = (dir / "server.ext").string();
  // The temporary stream closes at the end of this statement, so the extension file is complete
  // before the signing step reads it.
  std::ofstream(ext) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  LR_TRY(Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                  "-subj", "/CN=Lumaread Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                  "keyUsage=critical,keyCertSign,cRLSign", "-keyout", ca_key, "-out", ca.ca_cert.string()}));
  LR_TRY(Openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=127.0.0.1",
                  "-keyout", ca.server_key.string(), "-out", csr}));
  LR_TRY(Openssl({"x509", "-req", "-in", csr, "-CA", ca.ca_cert.string(), "-CAkey", ca_key, "-CAcreateserial", "-days",
                  "2", "-extfile", ext, "-out", ca.server_cert.string()}));
  return ca;
}

}  // namespace lumaread::testing
