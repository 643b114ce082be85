/*
 * Checks the crypto wrappers against fixed expected outputs, then round-trips and tampers
 * AES-256-GCM sealing, and finally checks that two random draws differ.
 */
#include "crypto/crypto.h"

#include <gtest/gtest.h>

namespace crypto {
namespace {

using base::AsBytes;
using base::HexDecode;
using base::HexEncode;

TEST(Crypto, KnownAnswers) {
  EXPECT_EQ(HexEncode(Sha256(AsBytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HexEncode(Sha1(AsBytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // RFC 4231 test case 2
  EXPECT_EQ(HexEncode(HmacSha256(AsBytes("Jefe"), AsBytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // RFC 5869 test cases 1 and 3 (no salt)
  auto okm = HkdfSha256(*HexDecode("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), *HexDecode("000102030405060708090a0b0c"),
                        *HexDecode("f0f1f2f3f4f5f6f7f8f9"), 42);
  EXPECT_EQ(HexEncode(*okm),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // Empty salt and info exercise the header's rule that an empty salt means HashLen zero bytes,
  // with the same input key as the salted call above.
  okm = HkdfSha256(*HexDecode("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), {}, {}, 42);
  EXPECT_EQ(HexEncode(*okm),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
  // RFC 8032 test 1
  auto pair = Ed25519FromSeed(*HexDecode("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  ASSERT_TRUE(pair.ok());
  EXPECT_EQ(HexEncode(pair->public_key), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // The 64-byte private key from Ed25519FromSeed (seed followed by public key) signs an empty
  // message.
  auto sig = Ed25519Sign(pair->private_key, {});
  ASSERT_TRUE(sig.ok());
  EXPECT_EQ(HexEncode(*sig),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
            "d25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(Ed25519Verify(pair->public_key, {}, *sig));
  // The same signature over a different message must fail verification.
  EXPECT_FALSE(Ed25519Verify(pair->public_key, AsBytes("x"), *sig));
}

TEST(Crypto, AesGcmRoundTripAndTamper) {
  const base::Bytes key(32, 7), nonce(12, 1);
  auto gcm = Aes256Gcm::New(key);
  ASSERT_TRUE(gcm.ok());
  auto sealed = gcm->Seal(nonce, AsBytes("hello"));
  ASSERT_TRUE(sealed.ok());
  // Seal returns ciphertext followed by the tag, so 5 plaintext bytes give 5 + 16 = 21 bytes.
  EXPECT_EQ(sealed->size(), 5 + kGcmTagSize);
  EXPECT_EQ(base::AsChars(*gcm->Open(nonce, *sealed)), "hello");
  (*sealed)[0] ^= 1;
  EXPECT_EQ(gcm->Open(nonce, *sealed).error().Message(), "message authentication failed");
  // Fifteen bytes are fewer than one 16-byte tag, and Open must reject them.
  EXPECT_FALSE(gcm->Open(nonce, base::Bytes(15)).ok());
  // New refuses a 16-byte key.
  EXPECT_FALSE(Aes256Gcm::New(base::Bytes(16)).ok());
}

TEST(Crypto, RandomBytesDiffer) {
  auto a = RandomBytes(32), b = RandomBytes(32);
  ASSERT_TRUE(a.ok() && b.ok());
  // Two independent 32-byte draws matching would point to a broken random source.
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace crypto
