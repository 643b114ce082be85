/*
 * Tests the BEP 44 helpers: a table of accepted and rejected bencoded strings with exact error
 * texts, and encoding of payloads holding NUL and colon bytes. It also checks the signed message
 * and target against a protocol vector, a sign, verify and open round trip with altered inputs,
 * and the publish size limits at their boundaries.
 */
#include "dht/item.h"

#include <gtest/gtest.h>

#include "crypto/crypto.h"

namespace torv::dht {
namespace {

using base::AsBytes;

TEST(DecodeBencodeString, Table) {
  struct Case {
    std::string raw;
    // Compared only for cases that expect success.
    std::string payload;  // when err is empty
    std::string err;
  };
  // The table pins ParseDecimal's leniency: a sign, leading zeros and "-0" are accepted, while
  // "-1", a bare "+" and an overflowing prefix are refused. A non-printable prefix byte appears
  // escaped in the error.
  const Case cases[] = {
      {"5:hello", "hello", ""},
      {"0:", "", ""},
      {"+3:abc", "abc", ""},
      {"003:abc", "abc", ""},
      {"-0:", "", ""},
      {"3:a:c", "a:c", ""},
      {"5:abc", "", "bencode string length 5 does not match payload 3"},
      {"1:abc", "", "bencode string length 1 does not match payload 3"},
      {"x:abc", "", "not a bencode string: bad length prefix \"x\""},
      {"-1:", "", "not a bencode string: bad length prefix \"-1\""},
      {"+:", "", "not a bencode string: bad length prefix \"+\""},
      {"99999999999999999999:a", "", "not a bencode string: bad length prefix \"99999999999999999999\""},
      {std::string("\xff", 1) + ":", "", "not a bencode string: bad length prefix \"\\xff\""},
      {":abc", "", "not a bencode string: no length prefix"},
      {"abc", "", "not a bencode string: no length prefix"},
      {"", "", "not a bencode string: no length prefix"},
      {"i5e", "", "not a bencode string: no length prefix"},
  };
  for (const Case& c : cases) {
    // Building from the std::string keeps bytes such as "\xff" that a C string would not hold
    // safely.
    auto got = decodeBencodeString(AsBytes(c.raw));
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << c.raw << ": " << got.error().Message();
      EXPECT_EQ(std::string(base::AsChars(*got)), c.payload) << c.raw;
    } else {
      ASSERT_FALSE(got.ok()) << c.raw;
      EXPECT_EQ(got.error().Message(), c.err) << c.raw;
    }
  }
}

TEST(Item, EncodeRoundTrip) {
  // The explicit length 4 keeps the embedded NUL, which the C-string constructor would cut off.
  const std::string payload("a\0b:", 4);
  EXPECT_EQ(std::string(base::AsChars(EncodeBencodeString(AsBytes(payload)))), std::string("4:a\0b:", 6));
  // An empty payload encodes as "0:".
  EXPECT_EQ(std::string(base::AsChars(EncodeBencodeString({}))), "0:");
}

// The BEP 44 test vector "test 2 (mutable with salt)".
TEST(Item, SignedMessageMatchesTheProtocolVector) {
  // The value is passed already bencoded, as SignedMessage expects of raw_value.
  const auto msg = SignedMessage(AsBytes("foobar"), 1, AsBytes("12:Hello World!"));
  EXPECT_EQ(std::string(base::AsChars(msg)), "4:salt6:foobar3:seqi1e1:v12:Hello World!");
  // With an empty salt the salt key is omitted, and the message starts at seq.
  EXPECT_EQ(std::string(base::AsChars(SignedMessage({}, 1, AsBytes("12:Hello World!")))),
            "3:seqi1e1:v12:Hello World!");
  auto target = TargetOf(
      *base::HexDecode("77ff84905a91936367c01360803104f92432fcd904a43511876df5cdf3e7e548"), AsBytes("foobar"));
  EXPECT_EQ(base::HexEncode(target), "411eba73b6f087ca51a3795d9c8c938d365e32c1");
}

TEST(Item, SignVerifyOpen) {
  auto keys = crypto::Ed25519Generate();
  ASSERT_TRUE(keys.ok());
  const auto salt = AsBytes("salt");
  const auto raw = EncodeBencodeString(AsBytes("value"));
  auto sig = SignItem(keys->private_key, salt, 7, raw);
  ASSERT_TRUE(sig.ok());
  // The item is built the way a storing node would return it.
  Item item{base::Bytes(keys->public_key.begin(), keys->public_key.end()), base::ToBytes("salt"), 7, raw,
            base::Bytes(sig->begin(), sig->end())};
  auto opened = OpenItem(item, keys->public_key, salt);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  EXPECT_EQ(std::string(base::AsChars(*opened)), "value");

  // Anything else than what was signed fails the check.
  auto other = crypto::Ed25519Generate();
  ASSERT_TRUE(other.ok());
  // A different public key fails on an otherwise unchanged item.
  EXPECT_EQ(OpenItem(item, other->public_key, salt).error().Message(), "bep44 signature verification failed");
  // Another salt changes the signed message, so the check fails.
  EXPECT_FALSE(OpenItem(item, keys->public_key, AsBytes("other")).ok());
  Item later = item;
  // Seq is part of the signed message, so raising it invalidates the signature.
  later.seq = 8;
  EXPECT_FALSE(OpenItem(later, keys->public_key, salt).ok());
  Item short_sig = item;
  // A 10-byte signature is refused by VerifyItem's size check.
  short_sig.signature.resize(10);
  EXPECT_FALSE(OpenItem(short_sig, keys->public_key, salt).ok());

  // A signed value that is not a byte string fails to unwrap.
  const auto number = AsBytes("i5e");
  // "i5e" is really signed, so verification passes and the failure comes from unwrapping. The
  // expected text shows OpenItem's "decode record value" prefix.
  auto num_sig = SignItem(keys->private_key, salt, 1, number);
  ASSERT_TRUE(num_sig.ok());
  Item num{item.public_key, item.salt, 1, base::Bytes(number.begin(), number.end()),
           base::Bytes(num_sig->begin(), num_sig->end())};
  EXPECT_EQ(OpenItem(num, keys->public_key, salt).error().Message(),
            "decode record value: not a bencode string: no length prefix");
}

TEST(Item, PublishableSizes) {
  const base::Bytes pub(32), priv(64);
  // 996 bytes of payload bencode to "996:" + 996 = 1000 bytes.
  EXPECT_TRUE(CheckPublishable(pub, priv, base::Bytes(64), 996).ok());
  // 997 bytes bencode to "997:" plus 997, which is 4 + 997 = 1001, one over the limit.
  EXPECT_EQ(CheckPublishable(pub, priv, {}, 997).Message(),
            "value of 1001 bytes bencoded is over the limit of 1000 that storing nodes accept");
  // A salt one byte over the limit.
  EXPECT_EQ(CheckPublishable(pub, priv, base::Bytes(65), 1).Message(), "salt of 65 bytes is over the limit of 64");
  EXPECT_FALSE(CheckPublishable(base::Bytes(31), priv, {}, 1).ok());
  // A 32-byte private key is only a seed, and 64 bytes are required.
  EXPECT_FALSE(CheckPublishable(pub, base::Bytes(32), {}, 1).ok());
}

}  // namespace
}  // namespace torv::dht
