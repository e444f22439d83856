#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

// Protection of secret-bearing settings at rest: AES-256-GCM under a per-user
// key that lives in the desktop keyring when one answers, else in a 0600 key
// file in the application-data folder.
namespace lumaread::secret {

// Stored values that carry this prefix are protected; anything else is an
// older clear value and is read as it is.
inline constexpr std::string_view kMarker = "lrsec1:";
inline constexpr size_t kKeySize = 32;

// Tag of the errors that mean "this sealed value cannot be read now": its key
// is unavailable (keyring locked) or gone. Such a value is kept, never replaced.
inline constexpr std::string_view kUnreadableTag = "secret unreadable";

// The keys a provider offers: new values are sealed under seal; stored values
// may open under any key of open (seal first).
struct KeySet {
  std::string seal;
  std::vector<std::string> open;
};

class KeyProvider {
 public:
  virtual ~KeyProvider() = default;
  // Fails (tagged kUnreadableTag) when the key exists but cannot be had now.
  virtual Result<KeySet> Keys() = 0;
  // Every stored value now opens under the sealing key: older keys may go.
  virtual void RetireOldKeys() {}
};

// Key in "<dir>/secret.key", mode 0600. Creation is atomic and never replaces
// a key another process has just written; a file of the wrong size is
// replaced, since nothing sealed under it can be read anyway.
class FileKeyProvider : public KeyProvider {
 public:
  explicit FileKeyProvider(std::filesystem::path dir);
  Result<KeySet> Keys() override;
  // The 32-byte key, created and saved on first use.
  Result<std::string> GetOrCreateKey();
  std::filesystem::path KeyPath() const { return dir_ / "secret.key"; }

 private:
  std::filesystem::path dir_;
};

// The desktop keyring as the key provider sees it.
class Keyring {
 public:
  enum class State { kKey, kEmpty, kUnavailable };
  struct Answer {
    State state = State::kUnavailable;
    std::string key;  // with kKey
  };
  virtual ~Keyring() = default;
  // kUnavailable: no Secret Service, locked, or no answer in time.
  virtual Answer Lookup() = 0;
  // True only when the keyring now holds exactly this key.
  virtual bool Store(std::string_view key) = 0;
};

// The Secret Service (libsecret), each call bounded by timeout_ms.
std::unique_ptr<Keyring> SecretServiceKeyring(int timeout_ms = 3000);

// Key in the keyring when it answers, else in the key file of dir. Once the
// keyring holds the key, a marker file "secret.key.keyring" (no secret in it)
// records that, so a keyring that is locked or slow later never leads to a
// second key: the values wait for the keyring instead. A file key is moved
// into an empty keyring; one that differs from the keyring's key is kept
// (values sealed under it still open) until RetireOldKeys.
class KeyringKeyProvider : public KeyProvider {
 public:
  KeyringKeyProvider(std::unique_ptr<Keyring> keyring, std::filesystem::path dir);
  Result<KeySet> Keys() override;
  void RetireOldKeys() override;
  // Which backend gave the sealing key on the last call: "keyring" or "file".
  std::string LastBackend() const;
  std::filesystem::path MarkerPath() const { return dir_ / "secret.key.keyring"; }

 private:
  std::unique_ptr<Keyring> keyring_;
  std::filesystem::path dir_;
  FileKeyProvider file_;
  mutable std::mutex mu_;
  std::string last_backend_;
  bool retire_file_ = false;  // the file key differs from the keyring's
};

// The production choice for an application-data folder: keyring with a key
// file fallback.
std::unique_ptr<KeyProvider> DefaultKeyProvider(const std::filesystem::path& app_data_dir);

// Seals and opens setting values. The keys are fetched once and cached.
class Protector {
 public:
  explicit Protector(std::shared_ptr<KeyProvider> keys);

  // "lrsec1:" + base64url(nonce | ciphertext | tag), under the sealing key.
  Result<std::string> Protect(std::string_view plain);
  // A value without the marker comes back unchanged. A marked value that opens
  // under none of the keys (or whose key cannot be had now) is an error tagged
  // kUnreadableTag: the caller keeps it and reports it.
  Result<std::string> Unprotect(std::string_view stored);
  // For a value that opens only under an older key: the same value sealed
  // under the sealing key; nullopt when nothing needs doing.
  Result<std::optional<std::string>> Reseal(std::string_view stored);
  // More than one key can open values.
  bool HasOldKeys();
  void RetireOldKeys();

  static bool IsProtected(std::string_view stored) { return stored.starts_with(kMarker); }

 private:
  Result<KeySet> Keys();
  // The plain text and the index of the key that opened it.
  Result<std::pair<std::string, size_t>> Open(std::string_view stored);

  std::shared_ptr<KeyProvider> keys_;
  std::mutex mu_;
  std::optional<KeySet> cached_;
};

}  // namespace lumaread::secret
