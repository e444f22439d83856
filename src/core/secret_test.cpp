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
    threads.emplace_back([&, i] { keys[i] = FileKeyProvider(dir.path()).GetOrCreateKey().value_or(""); });
  }
  for (auto& t : threads) t.join();
  for (const auto& k : keys) EXPECT_EQ(k, ReadAll(dir / "secret.key"));
}

TEST(SecretTest, DamagedKeyFileIsReplaced) {
  TempDir dir;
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

TEST(SecretTest, ValueUnderAnotherKeyOrDamagedReadsAsAbsent) {
  TempDir a;
  TempDir b;
  Protector pa(std::make_shared<FileKeyProvider>(a.path()));
  Protector pb(std::make_shared<FileKeyProvider>(b.path()));
  auto sealed = pa.Protect("secret").value();
  EXPECT_EQ(pb.Unprotect(sealed).value(), "");
  // Flip a character in the middle: the last one of unpadded base64 may carry
  // only unused bits.
  std::string tampered = sealed;
  char& c = tampered[tampered.size() / 2];
  c = c == 'A' ? 'B' : 'A';
  EXPECT_EQ(pa.Unprotect(tampered).value(), "");
  EXPECT_EQ(pa.Unprotect("lrsec1:!!not-base64!!").value(), "");
}

TEST(SecretTest, MissingKeyIsAnErrorNotAnEmptyValue) {
  TempDir dir;
  // The key folder cannot be created: a file sits where it should be.
  dir.Write("blocked", "x");
  Protector p(std::make_shared<FileKeyProvider>(dir / "blocked"));
  EXPECT_FALSE(p.Protect("v"));
  EXPECT_FALSE(p.Unprotect("lrsec1:AAAA"));
  EXPECT_EQ(p.Unprotect("clear").value(), "clear");
}

TEST(SecretTest, KeyringProviderFallsBackToFileWithoutSecretService) {
  TempDir dir;
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string saved = old != nullptr ? old : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  LibsecretKeyProvider provider(std::make_unique<FileKeyProvider>(dir.path()), 1000);
  auto key = provider.GetOrCreateKey();
  if (old != nullptr) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(provider.LastBackend(), "file");
  EXPECT_EQ(ReadAll(dir / "secret.key"), *key);
}

}  // namespace
}  // namespace lumaread::secret
