#include "core/secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libsecret/secret.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "core/crypto.h"
#include "core/fs.h"

namespace lumaread::secret {
namespace {

Result<std::string> NewKey() {
  auto key = crypto::RandomBytes(kKeySize);
  if (!key) return Wrap("generate secret key", key.error());
  return key;
}

// Writes the key to a temp file and links it into place: link() fails when a
// key already exists, so a key written concurrently is never replaced.
Status LinkNewKeyFile(const std::filesystem::path& path, std::string_view key, bool replace) {
  auto tmp = fs::CreateTempFile(path.parent_path());
  if (!tmp) return Fail(tmp.error());
  auto drop = [&] { ::unlink(tmp->path.c_str()); };
  bool ok = ::fchmod(tmp->fd, 0600) == 0;
  const char* p = key.data();
  size_t left = key.size();
  while (ok && left > 0) {
    ssize_t n = ::write(tmp->fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ok = ok && ::fsync(tmp->fd) == 0;
  int err = errno;
  if (::close(tmp->fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    drop();
    return Fail(fs::ErrnoError("write", tmp->path, err));
  }
  int rc = replace ? ::rename(tmp->path.c_str(), path.c_str()) : ::link(tmp->path.c_str(), path.c_str());
  err = errno;
  drop();
  if (rc != 0) return Fail(fs::ErrnoError(replace ? "rename" : "link", path, err));
  return Ok();
}

const SecretSchema* KeySchema() {
  static const SecretSchema schema = {
      "app.lumaread.Desktop.key",
      SECRET_SCHEMA_NONE,
      {
          {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}
constexpr const char* kPurpose = "settings-key";

// Cancels a GCancellable after a timeout unless disarmed first, so a keyring
// that never answers (locked, prompting, hung) cannot stall start-up.
class CancelTimer {
 public:
  CancelTimer(GCancellable* c, int ms)
      : thread_([this, c, ms] {
          std::unique_lock lock(mu_);
          if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_; })) {
            g_cancellable_cancel(c);
          }
        }) {}
  ~CancelTimer() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

bool SessionBusConfigured() {
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr != nullptr && *addr != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat st {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Looks the key up (hex text in the keyring). nullopt with ok=true: none stored.
struct KeyringAnswer {
  bool ok = false;
  std::optional<std::string> key;
};

KeyringAnswer KeyringLookup(int timeout_ms) {
  GCancellable* cancel = g_cancellable_new();
  GError* err = nullptr;
  gchar* text = nullptr;
  {
    CancelTimer timer(cancel, timeout_ms);
    text = secret_password_lookup_sync(KeySchema(), cancel, &err, "purpose", kPurpose, nullptr);
  }
  g_object_unref(cancel);
  KeyringAnswer answer;
  if (err != nullptr) {
    g_error_free(err);
    return answer;
  }
  answer.ok = true;
  if (text != nullptr) {
    auto key = crypto::HexDecode(text);
    secret_password_free(text);
    if (key && key->size() == kKeySize) answer.key = std::move(*key);
  }
  return answer;
}

bool KeyringStore(std::string_view key, int timeout_ms) {
  GCancellable* cancel = g_cancellable_new();
  GError* err = nullptr;
  gboolean ok = FALSE;
  std::string hex = crypto::HexEncode(key);
  {
    CancelTimer timer(cancel, timeout_ms);
    ok = secret_password_store_sync(KeySchema(), SECRET_COLLECTION_DEFAULT, "Lumaread settings key",
                                    hex.c_str(), cancel, &err, "purpose", kPurpose, nullptr);
  }
  g_object_unref(cancel);
  if (err != nullptr) g_error_free(err);
  return ok == TRUE;
}

}  // namespace

// ---------------------------------------------------------------------------

FileKeyProvider::FileKeyProvider(std::filesystem::path dir) : dir_(std::move(dir)) {}

Result<std::string> FileKeyProvider::GetOrCreateKey() {
  const auto path = KeyPath();
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto existing = fs::ReadFile(path, 4096);
    bool replace = false;
    if (existing) {
      if (existing->size() == kKeySize) return std::move(*existing);
      replace = true;  // damaged: nothing sealed under it is readable anyway
    } else if (!existing.error().Is(ErrorKind::kNotFound)) {
      return Wrap("read secret key", existing.error());
    }
    LR_TRY_WRAP(fs::MakeDirs(dir_), "create secret key dir");
    auto key = NewKey();
    if (!key) return key;
    auto st = LinkNewKeyFile(path, *key, replace);
    if (st) return key;
    // A key that appeared meanwhile was written by another process: read it.
    if (!fs::Exists(path)) return Wrap("write secret key", st.error());
  }
  return Fail("write secret key: " + path.string() + " keeps changing");
}

// ---------------------------------------------------------------------------

LibsecretKeyProvider::LibsecretKeyProvider(std::unique_ptr<FileKeyProvider> fallback, int timeout_ms)
    : fallback_(std::move(fallback)), timeout_ms_(timeout_ms) {}

std::string LibsecretKeyProvider::LastBackend() const {
  std::lock_guard lock(mu_);
  return last_backend_;
}

Result<std::string> LibsecretKeyProvider::GetOrCreateKey() {
  std::lock_guard lock(mu_);
  auto use_file = [&]() -> Result<std::string> {
    last_backend_ = "file";
    return fallback_->GetOrCreateKey();
  };
  if (!SessionBusConfigured()) return use_file();
  KeyringAnswer found = KeyringLookup(timeout_ms_);
  if (!found.ok) return use_file();
  if (found.key) {
    last_backend_ = "keyring";
    return std::move(*found.key);
  }
  // No key in the keyring yet: adopt the file's key when there is one, so
  // values sealed while the keyring was away stay readable.
  std::string key;
  const auto key_file = fallback_->KeyPath();
  bool from_file = false;
  if (auto existing = fs::ReadFile(key_file, 4096); existing && existing->size() == kKeySize) {
    key = std::move(*existing);
    from_file = true;
  } else {
    auto fresh = NewKey();
    if (!fresh) return fresh;
    key = std::move(*fresh);
  }
  if (!KeyringStore(key, timeout_ms_)) return use_file();
  // Read back before trusting the keyring with the only copy.
  KeyringAnswer check = KeyringLookup(timeout_ms_);
  if (!check.ok || !check.key || *check.key != key) return use_file();
  if (from_file) (void)fs::RemoveAll(key_file);
  last_backend_ = "keyring";
  return key;
}

std::unique_ptr<KeyProvider> DefaultKeyProvider(const std::filesystem::path& app_data_dir) {
  return std::make_unique<LibsecretKeyProvider>(std::make_unique<FileKeyProvider>(app_data_dir));
}

// ---------------------------------------------------------------------------

Protector::Protector(std::shared_ptr<KeyProvider> keys) : keys_(std::move(keys)) {}

Result<std::string> Protector::Key() {
  std::lock_guard lock(mu_);
  if (!key_) {
    auto key = keys_->GetOrCreateKey();
    if (!key) return key;
    if (key->size() != kKeySize) return Fail("secret key has the wrong size");
    key_ = std::move(*key);
  }
  return *key_;
}

Result<std::string> Protector::Protect(std::string_view plain) {
  auto key = Key();
  if (!key) return Wrap("protect secret", key.error());
  auto sealed = crypto::SealAesGcm(*key, plain);
  if (!sealed) return Wrap("protect secret", sealed.error());
  return std::string(kMarker) + crypto::Base64UrlEncode(*sealed);
}

Result<std::string> Protector::Unprotect(std::string_view stored) {
  if (!IsProtected(stored)) return std::string(stored);
  auto key = Key();
  if (!key) return Wrap("unprotect secret", key.error());
  auto sealed = crypto::Base64UrlDecode(stored.substr(kMarker.size()));
  if (!sealed) return std::string();
  auto plain = crypto::OpenAesGcm(*key, *sealed);
  if (!plain) return std::string();
  return std::move(*plain);
}

}  // namespace lumaread::secret
