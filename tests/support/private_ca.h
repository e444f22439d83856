#pragma once

// A throw-away certificate authority and a server certificate it signed for
// 127.0.0.1, made with the openssl command in a test's folder.

#include <filesystem>

#include "core/error.h"

namespace lumaread::testing {

struct PrivateCa {
  std::filesystem::path ca_cert;      // PEM, the authority a client trusts
  std::filesystem::path server_cert;  // PEM, for IP 127.0.0.1, signed by the authority
  std::filesystem::path server_key;   // PEM
};

Result<PrivateCa> MakePrivateCa(const std::filesystem::path& dir);

}  // namespace lumaread::testing
