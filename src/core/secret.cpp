/*
 * Seals setting values under a 32-byte key, and finds or creates that key. A Protector asks its
 * KeyProvider for the keys on first need, caches them, and wraps the AES-GCM result in base64url
 * text behind the marker. The keyring provider asks the keyring first, then chooses between its
 * key, the file's key and a new one, and a marker file records that the keyring holds the key. A
 * move to a newer key has an order: Reseal and save the stored values, then call RetireOldKeys,
 * which deletes the old key file.
 */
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
#include "core/log.h"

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
  // The temp file sits in the key's own directory, because link() and rename() cannot cross file
  // systems.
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
  // Flushed before the file gets its final name, so that a crash does not leave the key's path
  // naming bytes that never reached the disk.
  ok = ok && ::fsync(tmp->fd) == 0;
  // close() and unlink() may change errno, so the value of the first failure is saved for the
  // message.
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
  // After link() this removes the second name and the key stays under path; after a successful
  // rename() the temp name is already gone and the unlink has nothing to remove.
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
  // Declared last so that the mutex, the condition variable and done_ exist before the thread
  // starts to use them.
  std::thread thread_;
};

// A non-empty DBUS_SESSION_BUS_ADDRESS is accepted without trying to connect; otherwise a socket
// named bus must exist in XDG_RUNTIME_DIR. With neither, the callers give up at once and libsecret
// is not called.
bool SessionBusConfigured() {
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr != nullptr && *addr != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat st {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

class SecretServiceKeyringImpl : public Keyring {
 public:
  explicit SecretServiceKeyringImpl(int timeout_ms) : timeout_ms_(timeout_ms) {}

  Answer Lookup() override {
    if (!SessionBusConfigured()) return {};
    GCancellable* cancel = g_cancellable_new();
    GError* err = nullptr;
    gchar* text = nullptr;
    {
      // The inner block destroys the timer, which joins its thread, before the cancellable is
      // released; the thread holds no reference of its own.
      CancelTimer timer(cancel, timeout_ms_);
      text = secret_password_lookup_sync(KeySchema(), cancel, &err, "purpose", kPurpose, nullptr);
    }
    g_object_unref(cancel);
    if (err != nullptr) {
      g_error_free(err);
      return {};
    }
    // No error and no text means that the keyring answered and has no such entry, so the caller
    // may store one. An error returns the default answer, kUnavailable.
    Answer answer{State::kEmpty, ""};
    if (text != nullptr) {
      auto key = crypto::HexDecode(text);
      secret_password_free(text);
      // A damaged entry counts as a key we cannot use, never as "none".
      if (!key || key->size() != kKeySize) return {};
      answer = {State::kKey, std::move(*key)};
    }
    return answer;
  }

  bool Store(std::string_view key) override {
    if (!SessionBusConfigured()) return false;
    GCancellable* cancel = g_cancellable_new();
    GError* err = nullptr;
    gboolean ok = FALSE;
    // Hex because libsecret takes the password as a zero-terminated string and a random key may
    // contain a zero byte; 32 bytes become 64 digits.
    std::string hex = crypto::HexEncode(key);
    {
      CancelTimer timer(cancel, timeout_ms_);
      ok = secret_password_store_sync(KeySchema(), SECRET_COLLECTION_DEFAULT, "Lumaread settings key",
                                      hex.c_str(), cancel, &err, "purpose", kPurpose, nullptr);
    }
    g_object_unref(cancel);
    if (err != nullptr) g_error_free(err);
    if (ok != TRUE) return false;
    // Read back before trusting the keyring with the only copy.
    Answer check = Lookup();
    return check.state == State::kKey && check.key == key;
  }

 private:
  int timeout_ms_;
};

Error Unreadable(std::string message) { return Error::Tagged(std::string(kUnreadableTag), std::move(message)); }

}  // namespace

std::unique_ptr<Keyring> SecretServiceKeyring(int timeout_ms) {
  return std::make_unique<SecretServiceKeyringImpl>(timeout_ms);
}

// ---------------------------------------------------------------------------

FileKeyProvider::FileKeyProvider(std::filesystem::path dir) : dir_(std::move(dir)) {}

Result<KeySet> FileKeyProvider::Keys() {
  auto key = GetOrCreateKey();
  if (!key) return Fail(key.error());
  return KeySet{*key, {*key}};
}

Result<std::string> FileKeyProvider::GetOrCreateKey() {
  const auto path = KeyPath();
  // When two processes both find no file, each makes a key and one link() wins. The other fails,
  // sees that the path exists and reads the winner's key on its next turn. The limit keeps a path
  // that fails every time from looping forever.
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

KeyringKeyProvider::KeyringKeyProvider(std::unique_ptr<Keyring> keyring, std::filesystem::path dir)
    : keyring_(std::move(keyring)), dir_(dir), file_(std::move(dir)) {}

std::string KeyringKeyProvider::LastBackend() const {
  std::lock_guard lock(mu_);
  return last_backend_;
}

Result<KeySet> KeyringKeyProvider::Keys() {
  std::lock_guard lock(mu_);
  std::optional<std::string> file_key;
  // A file of the wrong size counts as no key here, not as an error; file_.Keys() replaces it if
  // the file is used after all.
  if (auto f = fs::ReadFile(file_.KeyPath(), 4096); f && f->size() == kKeySize) {
    file_key = std::move(*f);
  } else if (!f && !f.error().Is(ErrorKind::kNotFound)) {
    return Wrap("read secret key", f.error());
  }
  auto note_keyring = [&] {
    if (!fs::Exists(MarkerPath())) {
      (void)fs::MakeDirs(dir_);
      if (auto st = fs::WriteFileAtomic(MarkerPath(), "the settings key is kept in the desktop keyring\n"); !st) {
        log::Warnf("note keyring key: {}", st.error().message());
      }
    }
  };
  auto from_file = [&]() -> Result<KeySet> {
    last_backend_ = "file";
    return file_.Keys();
  };

  Keyring::Answer answer = keyring_->Lookup();
  switch (answer.state) {
    case Keyring::State::kKey: {
      note_keyring();
      last_backend_ = "keyring";
      KeySet keys{answer.key, {answer.key}};
      if (file_key && *file_key == answer.key) {
        (void)fs::RemoveAll(file_.KeyPath());  // a leftover copy of the keyring's key
      } else if (file_key) {
        // Must stay behind the sealing key, because Reseal takes index 0 to mean "already
        // current": with open = {keyring key, file key}, a value that opens at index 1 is sealed
        // again.
        keys.open.push_back(*file_key);  // values sealed while the keyring was away
        retire_file_ = true;
      }
      return keys;
    }
    case Keyring::State::kEmpty: {
      // Adopt the file's key so values sealed under it stay readable.
      std::string key;
      if (file_key) {
        key = *file_key;
      } else {
        auto fresh = NewKey();
        if (!fresh) return Fail(fresh.error());
        key = std::move(*fresh);
      }
      if (!keyring_->Store(key)) return from_file();
      // The file goes last, after Store has confirmed the key and the marker step has run. If it
      // went before the marker and the program stopped there, a later start with a locked keyring
      // would create a second key.
      note_keyring();
      if (file_key) (void)fs::RemoveAll(file_.KeyPath());
      last_backend_ = "keyring";
      return KeySet{key, {key}};
    }
    case Keyring::State::kUnavailable:
      if (file_key) return from_file();
      // The key is in the keyring: a second key now would strand every value
      // sealed under the first, so they wait until the keyring answers.
      if (fs::Exists(MarkerPath())) {
        return Fail(Unreadable("the desktop keyring that holds the settings key is locked or not answering"));
      }
      return from_file();
  }
  return from_file();
}

void KeyringKeyProvider::RetireOldKeys() {
  std::lock_guard lock(mu_);
  // The flag is set when Keys() finds a file key beside a different keyring key, so a provider
  // that has only used the file deletes nothing.
  if (!retire_file_) return;
  (void)fs::RemoveAll(file_.KeyPath());
  retire_file_ = false;
}

std::unique_ptr<KeyProvider> DefaultKeyProvider(const std::filesystem::path& app_data_dir) {
  return std::make_unique<KeyringKeyProvider>(SecretServiceKeyring(), app_data_dir);
}

// ---------------------------------------------------------------------------

Protector::Protector(std::shared_ptr<KeyProvider> keys) : keys_(std::move(keys)) {}

Result<KeySet> Protector::Keys() {
  std::lock_guard lock(mu_);
  // A failure is not cached, so the next call asks the provider again and can pick up a keyring
  // unlocked in the meantime.
  if (!cached_) {
    auto keys = keys_->Keys();
    if (!keys) return keys;
    if (keys->seal.size() != kKeySize) return Fail("secret key has the wrong size");
    cached_ = std::move(*keys);
  }
  return *cached_;
}

Result<std::string> Protector::Protect(std::string_view plain) {
  auto keys = Keys();
  if (!keys) return Wrap("protect secret", keys.error());
  auto sealed = crypto::SealAesGcm(keys->seal, plain);
  if (!sealed) return Wrap("protect secret", sealed.error());
  return std::string(kMarker) + crypto::Base64UrlEncode(*sealed);
}

// Expects a value with the marker: substr throws on text shorter than the marker's 7 characters,
// so Unprotect and Reseal test IsProtected first.
Result<std::pair<std::string, size_t>> Protector::Open(std::string_view stored) {
  auto keys = Keys();
  if (!keys) return Wrap("unprotect secret", keys.error());
  auto sealed = crypto::Base64UrlDecode(stored.substr(kMarker.size()));
  if (sealed) {
    // The GCM tag makes a wrong key fail instead of yielding wrong text, so the keys can be tried
    // in turn.
    for (size_t i = 0; i < keys->open.size(); ++i) {
      if (auto plain = crypto::OpenAesGcm(keys->open[i], *sealed)) return std::pair{std::move(*plain), i};
    }
  }
  return Fail(Unreadable("unprotect secret: the value does not open with the available keys"));
}

Result<std::string> Protector::Unprotect(std::string_view stored) {
  if (!IsProtected(stored)) return std::string(stored);
  auto opened = Open(stored);
  if (!opened) return Fail(opened.error());
  return std::move(opened->first);
}

Result<std::optional<std::string>> Protector::Reseal(std::string_view stored) {
  if (!IsProtected(stored)) return std::optional<std::string>();
  auto opened = Open(stored);
  if (!opened) return Fail(opened.error());
  if (opened->second == 0) return std::optional<std::string>();
  auto sealed = Protect(opened->first);
  if (!sealed) return Fail(sealed.error());
  return std::optional<std::string>(std::move(*sealed));
}

bool Protector::HasOldKeys() {
  auto keys = Keys();
  return keys && keys->open.size() > 1;
}

void Protector::RetireOldKeys() {
  keys_->RetireOldKeys();
  std::lock_guard lock(mu_);
  // The cached set has to shrink too, or HasOldKeys would stay true and values would go on opening
  // under a key that is no longer on disk.
  if (cached_ && cached_->open.size() > 1) cached_->open.resize(1);
}

}  // namespace lumaread::secret
