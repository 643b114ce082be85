/*
 * Checks Ed25519 key and peer ID encodings against fixed expected values, round-trips a private
 * key through its protobuf form and a signature, and feeds in malformed keys and peer ID texts
 * that must be refused.
 */
#include "p2p/keys.h"

#include <gtest/gtest.h>

namespace p2p {
namespace {

using base::HexDecode;
using base::HexEncode;

// Builds a fixed 32-byte seed: Seed(1) is the bytes 1, 2, …, 32, while Seed(0) is 32 zero bytes
// rather than 0, 1, 2, ….
base::Bytes Seed(uint8_t first) {
  base::Bytes seed(32);
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = first ? static_cast<uint8_t>(first + i) : 0;
  return seed;
}

TEST(Keys, Ed25519EncodingsAndPeerIdsMatchOtherImplementations) {
  auto key = PrivateKey::FromEd25519Seed(Seed(1));
  ASSERT_TRUE(key.ok());
  const std::string pub = "79b5562e8fe654f94078b112e8a98ba7901f853ae695bed7e0e3910bad049664";
  // The marshalled public key is 4 header bytes plus 32 key bytes, 36 in all, which is within the
  // 42-byte limit, so the peer ID below is an identity multihash.
  EXPECT_EQ(HexEncode(key->Public().Marshal()), "08011220" + pub);
  EXPECT_EQ(HexEncode(key->Marshal()), "08011240" + HexEncode(Seed(1)) + pub);
  EXPECT_EQ(PeerId::FromPublicKey(key->Public()).ToString(), "12D3KooWJ1TsijH7H5F74hfAD5XishQz3sxrmAtVY37GtNd9CqYf");

  auto zero = PrivateKey::FromEd25519Seed(Seed(0));
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(PeerId::FromPublicKey(zero->Public()).ToString(), "12D3KooWDpJ7As7BWAwRMfu1VU2WCqNjvq387JEYKDBj4kx6nXTN");
}

TEST(Keys, PrivateKeyRoundTripAndRefusals) {
  auto key = PrivateKey::FromEd25519Seed(Seed(1));
  auto back = UnmarshalPrivateKey(key->Marshal());
  ASSERT_TRUE(back.ok()) << back.error().Message();
  // Equal public keys show the seed survived decoding; the signature check shows the decoded key
  // signs as the original does.
  EXPECT_EQ(back->Public(), key->Public());
  auto sig = back->Sign(base::AsBytes("msg"));
  EXPECT_TRUE(key->Public().Verify(base::AsBytes("msg"), *sig));

  base::Bytes tampered = key->Marshal();
  tampered.back() ^= 1;  // public half no longer matches the seed
  EXPECT_FALSE(UnmarshalPrivateKey(tampered).ok());
  const struct {
    const char* hex;
  } bad[] = {{""}, {"0801"}, {"08011204aabbccdd"}, {"0801124001"}, {"ff"}, {"0805120100"}};
  // Each of these must fail; the hex is printed so a failing case can be told apart.
  for (const auto& c : bad) EXPECT_FALSE(UnmarshalPrivateKey(*HexDecode(c.hex)).ok()) << c.hex;

  // DecodePrivateKey only splits type from data, so this RSA encoding decodes; UnmarshalPrivateKey
  // then refuses it and names the type.
  auto rsa = DecodePrivateKey(*HexDecode("08001204deadbeef"));
  ASSERT_TRUE(rsa.ok());
  EXPECT_EQ(KeyTypeName(rsa->type), "RSA");
  EXPECT_EQ(UnmarshalPrivateKey(*HexDecode("08001204deadbeef")).error().Message(), "unsupported key type RSA");
  EXPECT_EQ(KeyTypeName(2), "Secp256k1");
  EXPECT_EQ(KeyTypeName(3), "ECDSA");
}

TEST(PeerId, ParsesEveryTextForm) {
  const std::string text = "12D3KooWJ1TsijH7H5F74hfAD5XishQz3sxrmAtVY37GtNd9CqYf";
  auto id = PeerId::Parse(text);
  ASSERT_TRUE(id.ok()) << id.error().Message();
  EXPECT_EQ(id->ToString(), text);
  auto key = id->ExtractPublicKey();
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(PeerId::FromPublicKey(*key), *id);

  // The same ID as a CIDv1 (libp2p-key codec) in base32 and in base58btc.
  base::Bytes cid = {0x01, 0x72};
  cid.insert(cid.end(), id->bytes().begin(), id->bytes().end());
  for (const std::string& form : {"b" + base::Base32Encode(cid), "z" + base::Base58Encode(cid)}) {
    auto parsed = PeerId::Parse(form);
    ASSERT_TRUE(parsed.ok()) << form << ": " << parsed.error().Message();
    EXPECT_EQ(*parsed, *id);
  }

  // A SHA-256 peer ID (an RSA key's) parses but does not inline its key.
  auto hashed = PeerId::Parse("QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N");
  ASSERT_TRUE(hashed.ok()) << hashed.error().Message();
  EXPECT_EQ(hashed->ToString(), "QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N");
  EXPECT_FALSE(hashed->ExtractPublicKey().ok());

  // A valid multihash under a different CID codec, which Parse must refuse.
  base::Bytes wrong_codec = {0x01, 0x55};
  wrong_codec.insert(wrong_codec.end(), id->bytes().begin(), id->bytes().end());
  // Refusals include empty text, a bare prefix, a plain word, the ID with a character dropped or
  // added, an over-long Qm form, the wrong codec and base32 text with invalid characters.
  for (const std::string& bad : {std::string(""), std::string("12D3KooW"), std::string("hello"),
                                 text.substr(0, text.size() - 1), text + "1", "Qm" + std::string(44, 'z'),
                                 "b" + base::Base32Encode(wrong_codec), std::string("b!!")}) {
    EXPECT_FALSE(PeerId::Parse(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace p2p
