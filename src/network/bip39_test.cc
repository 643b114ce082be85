/*
 * Checks the mnemonic codec and the seed against fixed vectors in both directions, and checks that
 * malformed mnemonics and entropy sizes are refused.
 */
#include "network/bip39.h"

#include <gtest/gtest.h>

namespace torv::network::bip39 {
namespace {

// Published English vectors (entropy, mnemonic, seed with passphrase "TREZOR").
struct Vector {
  // Entropy as hex, decoded with HexDecode before use.
  const char* entropy;
  const char* mnemonic;
  // Expected 64-byte seed as hex, derived with the passphrase used below.
  const char* seed;
};
const Vector kVectors[] = {
    {"00000000000000000000000000000000",
     "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
     "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e53495531f09a6987599d18264c1e1c92f2cf141630c7a3c4ab7c81b2f0016"
     "98e7463b04"},
    {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
     "legal winner thank year wave sausage worth useful legal winner thank yellow",
     "2e8905819b8723fe2c1d161860e5ee1830318dbf49a83bd451cfb8440c28bd6fa457fe1296106559a3c80937a1c1069be3a3a5bd381ee6260e8d9739"
     "fce1f607"},
    {"ffffffffffffffffffffffffffffffff", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong",
     "ac27495480225222079d7be181583751e86f571027b0497b5b5d11218e0a8a13332572917f0f8e5a589620c6f15b11c61dee327651a14c34e18231"
     "052e48c069"},
    {"808080808080808080808080808080808080808080808080",
     "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic avoid letter "
     "always",
     "107d7c02a5aa6f38c58083ff74f04c607c2d2c0ecc55501dadd72d025b751bc27fe913ffb796f841c49b1d33b610cf0e91d3aa239027f5e99fe4"
     "ce9e5088cd65"},
    {"9e885d952ad362caeb4efe34a8e91bd2",
     "ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic",
     "274ddc525802f7c828d8ef7ddbcdc5304e87ac3535913611fbbfa986d0c9e5476c91689f9c8a54fd55bd38606aa6a8595ad213d4c9c9f9aca3fb21"
     "7069a41028"},
    {"0000000000000000000000000000000000000000000000000000000000000000",
     "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
     "abandon abandon abandon abandon abandon abandon abandon abandon art",
     "bda85446c68413707090a52022edd26a1c9462295029f2e60cd7c4f2bbd3097170af7a4d73245cafa9c3cca8d561a7c3de6f5d4a10be8ed2a5e608"
     "d68f92fcc8"},
};

// For each vector, the encoding must match the words, decoding the words must give the entropy
// back, and the seed must match.
TEST(Bip39, PublishedVectors) {
  for (const Vector& v : kVectors) {
    const base::Bytes entropy = *base::HexDecode(v.entropy);
    auto words = EncodeMnemonic(entropy);
    ASSERT_TRUE(words.ok());
    EXPECT_EQ(*words, v.mnemonic);
    auto back = DecodeMnemonic(v.mnemonic);
    ASSERT_TRUE(back.ok()) << v.mnemonic;
    EXPECT_EQ(*back, entropy);
    auto seed = Seed(v.mnemonic, "TREZOR");
    ASSERT_TRUE(seed.ok());
    EXPECT_EQ(base::HexEncode(*seed), v.seed) << v.mnemonic;
  }
}

TEST(Bip39, RefusesBadMnemonics) {
  // In order, these cases are: empty input (an empty word), a failed checksum, 11 words, 13 words
  // (not a multiple of 3), a misspelt word, a doubled space that yields an empty word, and a
  // capital letter, since decoding does no case folding.
  const char* bad[] = {
      "",
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon",  // checksum
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",            // 11 words
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abuot",  // unknown word
      "abandon  abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",  // not normalised
      "Abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
  };
  // DecodeMnemonic is called on the raw text; NormalizeSecret is not applied, so spacing and case
  // must already be exact.
  for (const char* m : bad) EXPECT_FALSE(DecodeMnemonic(m).ok()) << m;
  // 15 bytes is 120 bits, below the minimum of 128, and 33 bytes is 264 bits, above the maximum of
  // 256.
  EXPECT_FALSE(EncodeMnemonic(base::Bytes(15)).ok());
  EXPECT_FALSE(EncodeMnemonic(base::Bytes(33)).ok());
  EXPECT_EQ(EnglishWords().front(), "abandon");
  EXPECT_EQ(EnglishWords().back(), "zoo");
  // IndexOf's lower_bound search only finds words if the list is in this sorted order.
  EXPECT_TRUE(std::is_sorted(EnglishWords().begin(), EnglishWords().end()));
}

}  // namespace
}  // namespace torv::network::bip39
