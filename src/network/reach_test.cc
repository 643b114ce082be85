/*
 * Tests the reach record's JSON forms and its sealed envelope: round trips, randomised sealing,
 * rejection of a wrong secret or altered bytes, and the two short-input errors.
 */
#include "network/reach.h"

#include <gtest/gtest.h>

namespace torv::network {
namespace {

// Both secrets are valid 12-word mnemonics, so key derivation succeeds for each, but the keys
// differ.
const std::string kSecret = "legal winner thank year wave sausage worth useful legal winner thank yellow";
const std::string kOther = "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong";

TEST(Reach, JsonForms) {
  EXPECT_EQ(EncodeReachInfo({{"/ip4/1.2.3.4/tcp/4001/p2p/12D3KooWA", "/dns4/a<b>/tcp/1"}}),
            R"({"switchboards":["/ip4/1.2.3.4/tcp/4001/p2p/12D3KooWA","/dns4/a\u003cb\u003e/tcp/1"]})");
  EXPECT_EQ(EncodeReachInfo({}), R"({"switchboards":null})");
  const struct {
    const char* json;
    std::vector<std::string> list;
  } cases[] = {{R"({"switchboards":null})", {}},
               {R"({})", {}},
               {R"({"Switchboards":["a","b"],"extra":{"x":1}})", {"a", "b"}}};
  for (const auto& c : cases) {
    auto info = DecodeReachInfo(c.json);
    ASSERT_TRUE(info.ok()) << c.json;
    EXPECT_EQ(info->Switchboards, c.list);
  }
  // Each of these fails a different check: not JSON, not an object, a list that is not an array, a
  // non-string item, and truncated JSON.
  for (const char* bad : {"", "[]", R"({"switchboards":"a"})", R"({"switchboards":[1]})", "{"}) {
    EXPECT_FALSE(DecodeReachInfo(bad).ok()) << bad;
  }
}

TEST(Reach, SealAndOpen) {
  const std::string plain = EncodeReachInfo({{"/ip4/1.2.3.4/tcp/4001/p2p/12D3KooWA"}});
  auto a = SealReachInfo(kSecret, base::AsBytes(plain));
  auto b = SealReachInfo(kSecret, base::AsBytes(plain));
  ASSERT_TRUE(a.ok() && b.ok());
  // The 28 extra bytes are the 12-byte nonce plus the 16-byte tag.
  EXPECT_EQ(a->size(), plain.size() + 28);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(base::AsChars(*OpenReachInfo(kSecret, *a)), plain);
  EXPECT_EQ(base::AsChars(*OpenReachInfo(kSecret, *b)), plain);

  EXPECT_EQ(OpenReachInfo(kOther, *a).error().Message(), "decrypt reach-info: message authentication failed");
  // Flipping any single bit, whether in the nonce, ciphertext or tag, must make opening fail.
  for (size_t bit = 0; bit < a->size() * 8; ++bit) {
    base::Bytes flipped = *a;
    flipped[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
    EXPECT_FALSE(OpenReachInfo(kSecret, flipped).ok()) << bit;
  }
  // An 11-byte input stops at the length check, while a 12-byte input passes it and fails
  // decryption.
  EXPECT_EQ(OpenReachInfo(kSecret, base::Bytes(11)).error().Message(), "reach-info ciphertext too short");
  EXPECT_EQ(OpenReachInfo(kSecret, base::Bytes(12)).error().Message(),
            "decrypt reach-info: message authentication failed");

  // A sealed withdrawal record (null list) must open and decode to an empty list.
  auto withdrawal = SealReachInfo(kSecret, base::AsBytes(EncodeReachInfo({})));
  auto opened = OpenReachInfo(kSecret, *withdrawal);
  EXPECT_TRUE(DecodeReachInfo(base::AsChars(*opened))->Switchboards.empty());
}

}  // namespace
}  // namespace torv::network
