/*
 * Checks the crypto helpers against published vectors, by round trips, and with damaged input that
 * must be refused. Fixed vectors pin the exact output where it is deterministic: SHA-256, the
 * encodings and Ed25519. Random results are checked for size, form and being different from one
 * another. The tests share no state and can run in any order.
 */
#include "core/crypto.h"

#include <gtest/gtest.h>

namespace lumaread::crypto {
namespace {

TEST(CryptoTest, Sha256KnownVectorsAndStreaming) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 h;
  // Splitting "abc" over two updates must give the same digest as hashing it at once.
  h.Update("a");
  h.Update("bc");
  EXPECT_EQ(h.HexFinal(), Sha256Hex("abc"));
}

TEST(CryptoTest, HexAndBase64UrlRoundTrip) {
  // The explicit length 3 is needed because the data starts with a zero byte, which would
  // otherwise end the string.
  EXPECT_EQ(HexEncode(std::string("\x00\xff\x10", 3)), "00ff10");
  EXPECT_EQ(HexDecode("00FF10"), std::string("\x00\xff\x10", 3));
  // Fails on its odd length; "zz" has an even length and so reaches the digit check.
  EXPECT_FALSE(HexDecode("abc").has_value());
  EXPECT_FALSE(HexDecode("zz").has_value());
  struct Case { std::string in, out; };
  // Covers inputs of zero to three bytes, hence both kinds of short last group. The bytes fb ff
  // map to indexes 62, 63 and 60, which exercises the two characters that differ from ordinary
  // Base64.
  for (const auto& c : std::vector<Case>{{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"},
                                         {std::string("\xfb\xff", 2), "-_8"}}) {
    EXPECT_EQ(Base64UrlEncode(c.in), c.out) << c.out;
    EXPECT_EQ(Base64UrlDecode(c.out), c.in) << c.out;
  }
  // Five characters leave a remainder of 1, so the length check already refuses this text.
  EXPECT_FALSE(Base64UrlDecode("Zm9v=").has_value());
}

TEST(CryptoTest, UuidV4FormatAndParse) {
  auto id = NewUuidV4();
  ASSERT_TRUE(id);
  std::string text = FormatUuid(*id);
  ASSERT_EQ(text.size(), 36u);
  // Hex digit 12 is the high half of byte 6; two dashes precede it, which puts the version at
  // index 14. The variant digit, hex digit 16, sits behind three dashes at index 19.
  EXPECT_EQ(text[14], '4');
  EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
  EXPECT_EQ(ParseUuid(text), *id);
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(ParseUuid(upper), *id);
  // The third text lacks the dashes. The last has the right length and dashes, so it is refused
  // only by its final 'g'.
  for (const char* bad : {"", "not-a-uuid", "123e4567e89b12d3a456426614174000", "123e4567-e89b-12d3-a456-42661417400g"}) {
    EXPECT_FALSE(ParseUuid(bad).has_value()) << bad;
  }
  EXPECT_NE(NewUuidString(), NewUuidString());
}

TEST(CryptoTest, ConstantTimeEqualAndRandom) {
  EXPECT_TRUE(ConstantTimeEqual("token", "token"));
  EXPECT_FALSE(ConstantTimeEqual("token", "tokem"));
  // The shorter text is a prefix of the longer one, so only the length tells them apart.
  EXPECT_FALSE(ConstantTimeEqual("token", "token2"));
  EXPECT_FALSE(ConstantTimeEqual("", "x"));
  auto a = RandomBytes(24), b = RandomBytes(24);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 24u);
  // Two equal draws of 24 random bytes are too unlikely to make this test flaky.
  EXPECT_NE(*a, *b);
  std::string d = RandomDigits(12);
  EXPECT_EQ(d.size(), 12u);
  EXPECT_EQ(d.find_first_not_of("0123456789"), std::string::npos);
}

TEST(CryptoTest, AesGcmSealsAndDetectsTampering) {
  std::string key(32, 'k');
  auto sealed = SealAesGcm(key, "secret value");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->find("secret value"), std::string::npos);
  auto opened = OpenAesGcm(key, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, "secret value");
  std::string tampered = *sealed;
  // Index 14 lies past the 12-byte nonce, in the third ciphertext byte. One flipped bit there must
  // make the tag check fail.
  tampered[14] ^= 1;
  EXPECT_FALSE(OpenAesGcm(key, tampered));
  // A wrong key of the right size gets past the size check and must be caught by the tag.
  EXPECT_FALSE(OpenAesGcm(std::string(32, 'x'), *sealed));
  EXPECT_FALSE(OpenAesGcm(key, "short"));
}

TEST(CryptoTest, Ed25519MatchesRfc8032AndRefusesAlteredInput) {
  // RFC 8032, section 7.1, test 1 (empty message).
  auto priv = HexDecode("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60").value();
  auto pub = HexDecode("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a").value();
  auto want = HexDecode(
                  "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
                  "d25bf5f0595bbe24655141438e7a100b")
                  .value();
  EXPECT_EQ(Ed25519PublicKey(priv).value(), pub);
  // Ed25519 signatures are deterministic, so the exact bytes can be compared.
  EXPECT_EQ(Ed25519Sign(priv, "").value(), want);
  EXPECT_TRUE(Ed25519Verify(pub, "", want));

  auto sig = Ed25519Sign(priv, "manifest").value();
  EXPECT_TRUE(Ed25519Verify(pub, "manifest", sig));
  EXPECT_FALSE(Ed25519Verify(pub, "manifesT", sig));
  std::string flipped = sig;
  // Keeps the size at 64, so the refusal has to come from the signature check itself; the substr
  // cases below test the size checks.
  flipped[10] ^= 1;
  EXPECT_FALSE(Ed25519Verify(pub, "manifest", flipped));
  EXPECT_FALSE(Ed25519Verify(pub.substr(1), "manifest", sig));
  EXPECT_FALSE(Ed25519Verify(pub, "manifest", sig.substr(1)));
  EXPECT_FALSE(Ed25519Sign("short", "x"));
}

}  // namespace
}  // namespace lumaread::crypto
