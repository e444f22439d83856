/*
 * Wraps OpenSSL's EVP interface for hashing, random bytes, authenticated encryption and Ed25519
 * signatures, with plain C++ for the hex, Base64url and UUID text forms. The pieces build on each
 * other: hashes and UUIDs are printed through HexEncode, UUID parsing goes through HexDecode, and
 * RandomBytes supplies both v4 UUIDs and encryption nonces. Keys, signatures and sealed data
 * travel as raw bytes in strings, so they may hold zero bytes and their size is checked first.
 * OpenSSL handles inside functions belong to unique_ptr, which frees them on early returns too.
 */
#include "core/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <memory>

namespace lumaread::crypto {

// The context is held as void* so that the header needs no OpenSSL include; the methods cast it
// back. One object yields one digest, since initialisation happens only here.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::Update(std::string_view data) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}

// Ends the hash. The context is not initialised again, so neither Update nor a second Final may
// follow on the same object.
std::array<uint8_t, 32> Sha256::Final() {
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len);
  return out;
}

std::string Sha256::HexFinal() {
  auto d = Final();
  return HexEncode({reinterpret_cast<const char*>(d.data()), d.size()});
}

std::string Sha256Hex(std::string_view data) {
  Sha256 h;
  h.Update(data);
  return h.HexFinal();
}

// Two digits per byte, high half first: 0x1f gives "1f". Iterating as unsigned char matters,
// because a negative char would shift to a negative index into kDigits.
std::string HexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out;
}

namespace {
// Value of one hex digit in either letter case, or -1, which HexDecode takes as a reason to refuse
// the whole text.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::string> HexDecode(std::string_view hex) {
  // An odd length would leave half a byte at the end, and the loop below reads digits in pairs
  // without a further bounds check. Empty text passes and decodes to an empty string.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>((hi << 4) | lo));
  }
  return out;
}

namespace {
constexpr char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

std::string Base64UrlEncode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups of four, so it can exceed the unpadded result by up to two
  // characters; it is only a reservation.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Widening through unsigned char keeps bytes from 0x80 up from being sign-extended over their
  // neighbours in the shifts below.
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form one 24-bit number, cut into four 6-bit indexes from the top. "foo" is
    // 0x666f6f, giving 25, 38, 61 and 47, which is "Zm9v".
    uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out.push_back(kB64Url[(v >> 18) & 63]);
    out.push_back(kB64Url[(v >> 12) & 63]);
    out.push_back(kB64Url[(v >> 6) & 63]);
    out.push_back(kB64Url[v & 63]);
  }
  size_t rest = bytes.size() - i;
  // One byte left over needs two characters, the second carrying its last 2 bits and four zeros:
  // "f" becomes "Zg". Two bytes left over need three characters in the same way.
  if (rest == 1) {
    uint32_t v = b(i) << 16;
    out.push_back(kB64Url[(v >> 18) & 63]);
    out.push_back(kB64Url[(v >> 12) & 63]);
  } else if (rest == 2) {
    uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    out.push_back(kB64Url[(v >> 18) & 63]);
    out.push_back(kB64Url[(v >> 12) & 63]);
    out.push_back(kB64Url[(v >> 6) & 63]);
  }
  return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  // A lone last character carries 6 bits, too few for a byte, so no encoding has this length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = val(c);
    if (v < 0) return std::nullopt;
    // acc is never cleared: older bits shift out at the top, which is harmless because at most 12
    // bits are pending here and the output is masked to 8.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // After four characters bits is back at 0. Text ending in a partial group leaves 2 or 4 bits,
    // which are dropped: "Zg" holds 12 bits, giving one byte and 4 spare.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  // A request for zero bytes skips the generator and succeeds with an empty string.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return Fail("secure random source failed");
  }
  return out;
}

std::string RandomDigits(size_t n) {
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    unsigned char b = 0;
    if (RAND_bytes(&b, 1) != 1) std::abort();
    // 250 is the largest multiple of ten that fits in a byte, so each digit has exactly 25 source
    // values. A byte of 237 gives '7'; 250 to 255 are thrown away and the loop draws again.
    if (b < 250) out.push_back(static_cast<char>('0' + b % 10));  // no modulo bias
  }
  return out;
}

Result<Uuid> NewUuidV4() {
  auto bytes = RandomBytes(16);
  if (!bytes) return Fail(bytes.error());
  Uuid id;
  for (size_t i = 0; i < 16; ++i) id.bytes[i] = static_cast<uint8_t>((*bytes)[i]);
  // The high half of byte 6 becomes the version, 4, so 0xAB turns into 0x4B.
  id.bytes[6] = static_cast<uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 become 10, the RFC variant, so 0xFF turns into 0xBF. The other 122
  // bits stay random.
  id.bytes[8] = static_cast<uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

std::string FormatUuid(const Uuid& id) {
  std::string hex = HexEncode({reinterpret_cast<const char*>(id.bytes.data()), 16});
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

std::optional<Uuid> ParseUuid(std::string_view text) {
  // The size test comes first, which makes the fixed dash positions valid to index.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::nullopt;
  }
  std::string hex;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    hex.push_back(text[i]);
  }
  // With four dashes skipped, 32 characters remain, so a successful decode gives exactly 16 bytes.
  // A stray dash elsewhere fails here as a non-hex digit.
  auto bytes = HexDecode(hex);
  if (!bytes) return std::nullopt;
  Uuid id;
  for (size_t i = 0; i < 16; ++i) id.bytes[i] = static_cast<uint8_t>((*bytes)[i]);
  return id;
}

std::string NewUuidString() {
  auto id = NewUuidV4();
  // The function returns a plain string and has no way to report an error, so a failed random
  // source ends the process.
  if (!id) std::abort();
  return FormatUuid(*id);
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // Different lengths return early, so the running time can depend on the lengths but not on where
  // equally long contents differ.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {
struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;
// Byte sizes of the parts around the ciphertext. Both Seal and Open compute their offsets from
// them, so changing either makes existing sealed data unreadable.
constexpr size_t kNonce = 12, kTag = 16;
}  // namespace

Result<std::string> SealAesGcm(std::string_view key, std::string_view plaintext) {
  if (key.size() != 32) return Fail("seal: key must be 32 bytes");
  // GCM loses its protection when a nonce repeats under one key, so a fresh one is drawn for each
  // call.
  auto nonce = RandomBytes(kNonce);
  if (!nonce) return Fail(nonce.error());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  std::string out = *nonce;
  // Sized up front because OpenSSL writes ciphertext and tag straight into the buffer. GCM
  // ciphertext is as long as the plaintext, so 12 bytes of text give 12 + 12 + 16 = 40.
  out.resize(kNonce + plaintext.size() + kTag);
  auto u = [](auto* p) { return reinterpret_cast<unsigned char*>(p); };
  auto cu = [](const auto* p) { return reinterpret_cast<const unsigned char*>(p); };
  int len = 0;
  // The order is fixed: the tag can be fetched only after the final step, and it goes right behind
  // the ciphertext. The short-circuit chain stops at the first failing call.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, cu(key.data()), cu(nonce->data())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), u(out.data() + kNonce), &len, cu(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), u(out.data() + kNonce + len), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag,
                          out.data() + kNonce + plaintext.size()) != 1) {
    return Fail("seal: encryption failed");
  }
  return out;
}

Result<std::string> OpenAesGcm(std::string_view key, std::string_view sealed) {
  if (key.size() != 32) return Fail("open sealed: key must be 32 bytes");
  // Keeps the subtraction below from wrapping. Exactly 28 bytes is accepted: that is the sealed
  // form of an empty plaintext.
  if (sealed.size() < kNonce + kTag) return Fail("open sealed: too short");
  size_t n = sealed.size() - kNonce - kTag;
  std::string out(n, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  auto u = [](auto* p) { return reinterpret_cast<unsigned char*>(p); };
  auto cu = [](const auto* p) { return reinterpret_cast<const unsigned char*>(p); };
  // Copied out because the ctrl call that sets the tag takes a non-const pointer.
  std::string tag(sealed.substr(kNonce + n));
  int len = 0;
  // Decryption writes plaintext into out before the tag has been checked; the check happens in the
  // final call. Hence out is returned only after the whole chain succeeds.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, cu(key.data()), cu(sealed.data())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), u(out.data()), &len, cu(sealed.data() + kNonce), static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), u(out.data() + len), &len) != 1) {
    return Fail("open sealed: authentication failed");
  }
  return out;
}

namespace {
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
}  // namespace

bool Ed25519Verify(std::string_view public_key, std::string_view message, std::string_view signature) {
  if (public_key.size() != 32 || signature.size() != 64) return false;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, Bytes(public_key), public_key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing; for the same reason the message is
  // passed whole in one call.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // OpenSSL may return 0 or a negative number on failure, so the result is compared with 1 rather
  // than tested for being non-zero.
  return EVP_DigestVerify(ctx.get(), Bytes(signature), signature.size(), Bytes(message), message.size()) == 1;
}

Result<std::string> Ed25519Sign(std::string_view private_key, std::string_view message) {
  if (private_key.size() != 32) return Fail("ed25519 sign: private key must be 32 bytes");
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, Bytes(private_key), private_key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  std::string sig(64, '\0');
  // On input the buffer size, on output the number of bytes written, which is checked against 64.
  size_t len = sig.size();
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, Bytes(message), message.size()) != 1 ||
      len != 64) {
    return Fail("ed25519 sign: signing failed");
  }
  return sig;
}

Result<std::string> Ed25519PublicKey(std::string_view private_key) {
  if (private_key.size() != 32) return Fail("ed25519: private key must be 32 bytes");
  // Ed25519 public keys follow from the private key alone, so loading the private key is enough to
  // read the public one back.
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, Bytes(private_key), private_key.size()));
  std::string pub(32, '\0');
  size_t len = pub.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pub.data()), &len) != 1 || len != 32) {
    return Fail("ed25519: cannot derive the public key");
  }
  return pub;
}

}  // namespace lumaread::crypto
