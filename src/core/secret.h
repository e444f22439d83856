#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

// Protection of secret-bearing settings at rest: AES-256-GCM under a per-user
// key that lives in the desktop keyring when one answers, else in a 0600 key
// file in the application-data folder.
namespace lumaread::secret {

// Stored values that carry this prefix are protected; anything else is an
// older clear value and is read as it is.
inline constexpr std::string_view kMarker = "lrsec1:";
inline constexpr size_t kKeySize = 32;

class KeyProvider {
 public:
  virtual ~KeyProvider() = default;
  // The 32-byte key, created and saved on first use.
  virtual Result<std::string> GetOrCreateKey() = 0;
};

// Key in "<dir>/secret.key", mode 0600. Creation is atomic and never replaces
// a key another process has just written; a file of the wrong size is
// replaced, since nothing sealed under it can be read anyway.
class FileKeyProvider : public KeyProvider {
 public:
  explicit FileKeyProvider(std::filesystem::path dir);
  Result<std::string> GetOrCreateKey() override;
  std::filesystem::path KeyPath() const { return dir_ / "secret.key"; }

 private:
  std::filesystem::path dir_;
};

// Key in the Secret Service keyring (libsecret). Used only when a session bus
// and a keyring answer within the timeout; otherwise the fallback provides the
// key. A key found in the fallback's file while the keyring has none is moved
// into the keyring, so values protected earlier stay readable.
class LibsecretKeyProvider : public KeyProvider {
 public:
  LibsecretKeyProvider(std::unique_ptr<FileKeyProvider> fallback, int timeout_ms = 3000);
  Result<std::string> GetOrCreateKey() override;
  // Which backend gave the key on the last call: "keyring" or "file".
  std::string LastBackend() const;

 private:
  std::unique_ptr<FileKeyProvider> fallback_;
  int timeout_ms_;
  mutable std::mutex mu_;
  std::string last_backend_;
};

// The production choice for an application-data folder: keyring with a key
// file fallback.
std::unique_ptr<KeyProvider> DefaultKeyProvider(const std::filesystem::path& app_data_dir);

// Seals and opens setting values. The key is fetched once and cached.
class Protector {
 public:
  explicit Protector(std::shared_ptr<KeyProvider> keys);

  // "lrsec1:" + base64url(nonce | ciphertext | tag).
  Result<std::string> Protect(std::string_view plain);
  // A value without the marker comes back unchanged; a marked value that no
  // longer opens (other key, damaged text) reads as absent (empty). Only a
  // failure to obtain the key is an error.
  Result<std::string> Unprotect(std::string_view stored);

  static bool IsProtected(std::string_view stored) { return stored.starts_with(kMarker); }

 private:
  Result<std::string> Key();

  std::shared_ptr<KeyProvider> keys_;
  std::mutex mu_;
  std::optional<std::string> key_;
};

}  // namespace lumaread::secret
