/*
 * Checks key creation, sealing and the choice between keyring and key file, with real files in
 * temporary directories and an in-memory keyring for the provider's cases. A restart is played by
 * building a new provider and Protector over the same directory and keyring state, since a
 * Protector keeps the keys it has fetched. FixedKey seals values under a known key, so what a
 * Protector can open shows which keys it holds. One test changes DBUS_SESSION_BUS_ADDRESS for the
 * whole process and puts it back before checking its results.
 */
#include "core/secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "core/fs.h"
#include "tests/support/temp_dir.h"

namespace lumaread::secret {
namespace {

using lumaread::testing::ReadAll;
using lumaread::testing::TempDir;

TEST(SecretTest, FileKeyIsCreatedOnceWithOwnerOnlyMode) {
  TempDir dir;
  // The app folder does not exist yet, so the test also covers its creation.
  FileKeyProvider provider(dir / "app");
  auto key = provider.GetOrCreateKey();
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(key->size(), kKeySize);
  struct stat st {};
  ASSERT_EQ(::stat(provider.KeyPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second provider (a restart) reads the same key.
  EXPECT_EQ(FileKeyProvider(dir / "app").GetOrCreateKey().value(), *key);
}

TEST(SecretTest, ConcurrentCreationAgreesOnOneKey) {
  TempDir dir;
  std::vector<std::string> keys(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Each thread has a provider of its own, so only the file system settles which key wins. A
    // failed call yields an empty string, which cannot equal the 32 bytes in the file.
    threads.emplace_back([&, i] { keys[i] = FileKeyProvider(dir.path()).GetOrCreateKey().value_or(""); });
  }
  for (auto& t : threads) t.join();
  for (const auto& k : keys) EXPECT_EQ(k, ReadAll(dir / "secret.key"));
}

TEST(SecretTest, DamagedKeyFileIsReplaced) {
  TempDir dir;
  // Five bytes instead of 32, so the new key has to replace the file by rename(); link() would
  // fail on the existing name.
  dir.Write("secret.key", "short");
  auto key = FileKeyProvider(dir.path()).GetOrCreateKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), kKeySize);
  EXPECT_EQ(ReadAll(dir / "secret.key"), *key);
}

TEST(SecretTest, ProtectRoundTripAndMarker) {
  TempDir dir;
  Protector p(std::make_shared<FileKeyProvider>(dir.path()));
  auto sealed = p.Protect("session-token-123");
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(sealed->starts_with("lrsec1:"));
  EXPECT_EQ(sealed->find("session-token-123"), std::string::npos);
  EXPECT_NE(p.Protect("session-token-123").value(), *sealed) << "nonce must differ per value";
  EXPECT_EQ(p.Unprotect(*sealed).value(), "session-token-123");
  // Old clear values pass through unchanged.
  EXPECT_EQ(p.Unprotect("{\"token\":\"x\"}").value(), "{\"token\":\"x\"}");
}

TEST(SecretTest, ValueUnderAnotherKeyOrDamagedIsReportedUnreadable) {
  TempDir a;
  TempDir b;
  Protector pa(std::make_shared<FileKeyProvider>(a.path()));
  Protector pb(std::make_shared<FileKeyProvider>(b.path()));
  auto sealed = pa.Protect("secret").value();
  // Flip a character in the middle: the last one of unpadded base64 may carry
  // only unused bits.
  std::string tampered = sealed;
  // The middle lies past the 7-character marker, so the value still counts as protected. The swap
  // changes the character whatever it was.
  char& c = tampered[tampered.size() / 2];
  c = c == 'A' ? 'B' : 'A';
  // Three failures share one tag: the wrong key, a changed character, and text that is not
  // base64url. The first entry spells out std::pair because the braced entries after it take their
  // type from it.
  for (auto [p, value] : {std::pair{&pb, sealed}, {&pa, tampered}, {&pa, std::string("lrsec1:!!not-base64!!")}}) {
    auto r = p->Unprotect(value);
    ASSERT_FALSE(r) << value;
    EXPECT_TRUE(r.error().Is(kUnreadableTag)) << r.error().message();
  }
}

TEST(SecretTest, MissingKeyIsAnErrorNotAnEmptyValue) {
  TempDir dir;
  // The key folder cannot be created: a file sits where it should be.
  dir.Write("blocked", "x");
  // No key can be read or created below a plain file, so sealing and opening both fail, while
  // "clear" is returned before a key is asked for.
  Protector p(std::make_shared<FileKeyProvider>(dir / "blocked"));
  EXPECT_FALSE(p.Protect("v"));
  EXPECT_FALSE(p.Unprotect("lrsec1:AAAA"));
  EXPECT_EQ(p.Unprotect("clear").value(), "clear");
}

TEST(SecretTest, SecretServiceIsUnavailableWithoutABus) {
  TempDir dir;
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A copy is needed because setenv() may invalidate the pointer that getenv() returned.
  std::string saved = old != nullptr ? old : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  // The address is set but no socket is there, so the calls get past SessionBusConfigured and fail
  // when libsecret tries to connect.
  auto keyring = SecretServiceKeyring(1000);
  auto answer = keyring->Lookup();
  const bool stored = keyring->Store(std::string(kKeySize, 'k'));
  if (old != nullptr) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(answer.state, Keyring::State::kUnavailable);
  EXPECT_FALSE(stored);
}

// An in-memory keyring whose answers the test sets.
class FakeKeyring : public Keyring {
 public:
  // Kept outside the keyring because the provider owns that object: the test can still change the
  // answers, and a second FakeKeyring over the same Shared sees a key that the first one stored.
  struct Shared {
    State state = State::kUnavailable;
    std::string key;
    bool accepts = true;
  };
  explicit FakeKeyring(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  Answer Lookup() override {
    if (s_->state == State::kKey) return {State::kKey, s_->key};
    return {s_->state, ""};
  }
  // A successful Store turns the state to kKey, so the next Lookup returns the key just stored.
  bool Store(std::string_view key) override {
    if (s_->state != State::kEmpty || !s_->accepts) return false;
    s_->state = State::kKey;
    s_->key = std::string(key);
    return true;
  }

 private:
  std::shared_ptr<Shared> s_;
};

// A provider that always gives one fixed key, to seal test values.
class FixedKey : public KeyProvider {
 public:
  explicit FixedKey(std::string k) : k_(std::move(k)) {}
  Result<KeySet> Keys() override { return KeySet{k_, {k_}}; }

 private:
  std::string k_;
};

// Each row sets up the files and the keyring, opens one value sealed under each known key, seals a
// new one and looks at the files left behind. With file_key in the file and an empty keyring, for
// example, Keys() stores file_key in the keyring, writes the marker and deletes the file, so
// under_file opens, under_keyring does not, and the new value is sealed under file_key.
TEST(SecretTest, KeyStatesKeepEveryValueReadable) {
  const std::string keyring_key(kKeySize, 'K');
  const std::string file_key(kKeySize, 'F');
  const std::string under_keyring = Protector(std::make_shared<FixedKey>(keyring_key)).Protect("k-value").value();
  const std::string under_file = Protector(std::make_shared<FixedKey>(file_key)).Protect("f-value").value();
  using S = Keyring::State;
  enum class Opens { kBoth, kKeyring, kFile, kNeither };
  struct Case {
    const char* name;
    S keyring;          // what the keyring answers
    bool keyring_has;   // with kKey: it holds keyring_key
    bool accepts;       // an empty keyring takes a key
    bool file;          // secret.key holds file_key
    bool marker;        // an earlier run put the key in the keyring
    Opens opens;        // which earlier values open
    bool seals;         // new values can be sealed
    bool file_after;    // secret.key exists afterwards
    bool marker_after;
    const char* seal_key;  // "keyring", "file", "new" or "" (none)
  };
  const Case cases[] = {
      {"keyring key", S::kKey, true, true, false, true, Opens::kKeyring, true, false, true, "keyring"},
      {"file key, no keyring", S::kUnavailable, false, true, true, false, Opens::kFile, true, true, false, "file"},
      {"file key moves into an empty keyring", S::kEmpty, false, true, true, false, Opens::kFile, true, false, true,
       "file"},
      {"file key stays when the keyring refuses it", S::kEmpty, false, false, true, false, Opens::kFile, true, true,
       false, "file"},
      {"both keys: both open, the file key waits for retirement", S::kKey, true, true, true, true, Opens::kBoth, true,
       true, true, "keyring"},
      {"neither, keyring empty: one new key in the keyring", S::kEmpty, false, true, false, false, Opens::kNeither,
       true, false, true, "new"},
      {"neither, no keyring: one new file key", S::kUnavailable, false, true, false, false, Opens::kNeither, true,
       true, false, "new"},
      {"keyring locked: no second key, values wait", S::kUnavailable, false, true, false, true, Opens::kNeither,
       false, false, true, ""},
      {"keyring locked, file key of an earlier fallback", S::kUnavailable, false, true, true, true, Opens::kFile,
       true, true, true, "file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const auto dir = root / "app";  // not there yet on a first start
    auto shared = std::make_shared<FakeKeyring::Shared>();
    shared->state = c.keyring;
    shared->accepts = c.accepts;
    if (c.keyring == S::kKey && c.keyring_has) shared->key = keyring_key;
    if (c.file) root.Write("app/secret.key", file_key);
    if (c.marker) root.Write("app/secret.key.keyring", "x");
    auto provider = std::make_shared<KeyringKeyProvider>(std::make_unique<FakeKeyring>(shared), dir);
    Protector p(provider);

    // The first Unprotect makes the provider choose and move keys, and later calls use the cached
    // result. In the row with a locked keyring and no file nothing is cached, so each call asks
    // again and fails.
    auto k = p.Unprotect(under_keyring);
    auto f = p.Unprotect(under_file);
    EXPECT_EQ(k.has_value(), c.opens == Opens::kBoth || c.opens == Opens::kKeyring);
    EXPECT_EQ(f.has_value(), c.opens == Opens::kBoth || c.opens == Opens::kFile);
    if (k) {
      EXPECT_EQ(*k, "k-value");
    }
    if (f) {
      EXPECT_EQ(*f, "f-value");
    }
    for (const auto& r : {k, f}) {
      if (!r) {
        EXPECT_TRUE(r.error().Is(kUnreadableTag)) << r.error().message();
      }
    }

    auto sealed = p.Protect("new-value");
    ASSERT_EQ(sealed.has_value(), c.seals);
    EXPECT_EQ(std::filesystem::exists(dir / "secret.key"), c.file_after);
    EXPECT_EQ(std::filesystem::exists(dir / "secret.key.keyring"), c.marker_after);
    if (!sealed) continue;
    // The sealing key is the one named, and a restart (a new protector) reads the value.
    const std::string seal_key = std::string(c.seal_key);
    // A new key is random, so there is no known key to compare with; the restart below is what
    // shows that it was saved.
    if (seal_key != "new") {
      const std::string& want = seal_key == "keyring" ? keyring_key : file_key;
      EXPECT_EQ(Protector(std::make_shared<FixedKey>(want)).Unprotect(*sealed).value(), "new-value");
    }
    Protector again(std::make_shared<KeyringKeyProvider>(std::make_unique<FakeKeyring>(shared), dir));
    EXPECT_EQ(again.Unprotect(*sealed).value(), "new-value");
    if (c.file_after && shared->state == S::kKey) {
      EXPECT_NE(ReadAll(dir / "secret.key"), shared->key);  // never a leftover copy
    }
  }
}

TEST(SecretTest, LockedKeyringThenUnlockedLosesNothing) {
  TempDir dir;
  auto shared = std::make_shared<FakeKeyring::Shared>();
  shared->state = Keyring::State::kEmpty;
  // Each call builds a new provider, so nothing cached carries over from one start to the next.
  auto provider = [&] { return std::make_shared<KeyringKeyProvider>(std::make_unique<FakeKeyring>(shared), dir.path()); };
  // The first start finds the keyring empty, stores a new key there and writes the marker. That
  // marker is what makes the locked start fail instead of creating a key file.
  const std::string token = Protector(provider()).Protect("bridge-token").value();
  const std::string key = shared->key;

  shared->state = Keyring::State::kUnavailable;  // locked at the next start
  Protector locked(provider());
  auto r = locked.Unprotect(token);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kUnreadableTag));
  EXPECT_FALSE(locked.Protect("other"));
  EXPECT_FALSE(std::filesystem::exists(dir / "secret.key"));

  // Only the state changes, because the fake still holds the key stored at the first start.
  shared->state = Keyring::State::kKey;  // unlocked later
  EXPECT_EQ(shared->key, key);
  EXPECT_EQ(Protector(provider()).Unprotect(token).value(), "bridge-token");
}

TEST(SecretTest, ResealMovesValuesToTheKeyringKeyAndRetiresTheFileKey) {
  TempDir dir;
  const std::string file_key(kKeySize, 'F');
  dir.Write("secret.key", file_key);
  const std::string under_file = Protector(std::make_shared<FixedKey>(file_key)).Protect("v").value();
  auto shared = std::make_shared<FakeKeyring::Shared>();
  shared->state = Keyring::State::kKey;
  shared->key = std::string(kKeySize, 'K');
  Protector p(std::make_shared<KeyringKeyProvider>(std::make_unique<FakeKeyring>(shared), dir.path()));
  // This call fetches the keys, with the file key at index 1 behind the keyring's, and sets the
  // provider's flag without which RetireOldKeys would leave the file in place.
  ASSERT_TRUE(p.HasOldKeys());
  auto moved = p.Reseal(under_file).value();
  ASSERT_TRUE(moved);
  EXPECT_EQ(Protector(std::make_shared<FixedKey>(shared->key)).Unprotect(*moved).value(), "v");
  // Both calls succeed and return an empty optional, which means that the stored value can stay as
  // it is.
  EXPECT_FALSE(p.Reseal(*moved).value());  // already under the sealing key
  EXPECT_FALSE(p.Reseal("clear").value());
  p.RetireOldKeys();
  EXPECT_FALSE(std::filesystem::exists(dir / "secret.key"));
  EXPECT_FALSE(p.HasOldKeys());
}

}  // namespace
}  // namespace lumaread::secret
