#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace lumaread::crypto {

// Streaming SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(std::string_view data);
  void Update(std::span<const uint8_t> data) {
    Update(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }
  std::array<uint8_t, 32> Final();
  // Lower-case hex of the digest.
  std::string HexFinal();

 private:
  void* ctx_;  // EVP_MD_CTX
};

std::string Sha256Hex(std::string_view data);

std::string HexEncode(std::string_view bytes);  // lower case
std::optional<std::string> HexDecode(std::string_view hex);

std::string Base64UrlEncode(std::string_view bytes);  // unpadded
std::optional<std::string> Base64UrlDecode(std::string_view text);

// Bytes from the operating system's secure random source.
Result<std::string> RandomBytes(size_t n);
// n decimal digits from the secure source (temporary names and the like).
std::string RandomDigits(size_t n);

struct Uuid {
  std::array<uint8_t, 16> bytes{};
  bool operator==(const Uuid&) const = default;
};
Result<Uuid> NewUuidV4();
// Canonical lower-case 8-4-4-4-12 form.
std::string FormatUuid(const Uuid& id);
// Accepts the canonical form in either letter case.
std::optional<Uuid> ParseUuid(std::string_view text);
// A fresh v4 UUID in text form; aborts only if the OS has no random source.
std::string NewUuidString();

bool ConstantTimeEqual(std::string_view a, std::string_view b);

// AES-256-GCM with a random 12-byte nonce: output is nonce | ciphertext | tag.
Result<std::string> SealAesGcm(std::string_view key32, std::string_view plaintext);
Result<std::string> OpenAesGcm(std::string_view key32, std::string_view sealed);

// Ed25519 (RFC 8032) over raw keys: 32-byte public and private keys, 64-byte
// signatures. Verify answers false for keys or signatures of the wrong size.
bool Ed25519Verify(std::string_view public_key32, std::string_view message, std::string_view signature64);
Result<std::string> Ed25519Sign(std::string_view private_key32, std::string_view message);
// The public key of a private key.
Result<std::string> Ed25519PublicKey(std::string_view private_key32);

}  // namespace lumaread::crypto
