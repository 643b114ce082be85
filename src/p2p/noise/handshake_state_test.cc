/*
 * Checks HandshakeState against the published XX test vector, message by message and then through
 * three transport messages, and checks that it refuses out-of-turn, truncated and tampered
 * messages.
 */
#include "p2p/noise/handshake_state.h"

#include <gtest/gtest.h>

namespace p2p::noise {
namespace {

using base::HexDecode;
using base::HexEncode;

crypto::X25519KeyPair Key(const char* hex) { return *crypto::X25519FromPrivate(*HexDecode(hex)); }

// The published vector for Noise_XX_25519_ChaChaPoly_SHA256 (prologue "John Galt").
TEST(NoiseHandshake, PublishedVector) {
  const Bytes prologue = *HexDecode("4a6f686e2047616c74");
  // Passing the ephemeral pairs makes the output deterministic, so it can match the vector byte
  // for byte.
  auto init = HandshakeState::New(true, Key("e61ef9919cde45dd5f82166404bd08e38bceb5dfdfded0a34c8df7ed542214d1"),
                                  prologue, Key("893e28b9dc6ca8d611ab664754b8ceb7bac5117349a4439a6b0569da977c464a"));
  auto resp = HandshakeState::New(false, Key("4a3acbfdb163dec651dfa3194dece676d437029c62a408b4c5ea9114246e4893"),
                                  prologue, Key("bbdb4cdbd309f1a1f2e1456967fe288cadd6f712d65dc7b7793d5e63da6b375b"));
  ASSERT_TRUE(init.ok() && resp.ok());
  const struct {
    const char* payload;
    const char* ciphertext;
  } messages[] = {
      {"4c756477696720766f6e204d69736573",
       "ca35def5ae56cec33dc2036731ab14896bc4c75dbb07a61f879f8e3afa4c79444c756477696720766f6e204d69736573"},
      {"4d757272617920526f746862617264",
       "95ebc60d2b1fa672c1f46a8aa265ef51bfe38e7ccb39ec5be34069f14480884381cbad1f276e038c48378ffce2b65285e08d6b68aaa3"
       "629a5a8639392490e5b9bd5269c2f1e4f488ed8831161f19b7815528f8982ffe09be9b5c412f8a0db50f8814c7194e83f23dbd8d16"
       "2c9326ad"},
      {"462e20412e20486179656b",
       "c7195ffacac1307ff99046f219750fc47693e23c3cb08b89c2af808b444850a80ae475b9df0f169ae80a89be0865b57f58c9fea0d4ec"
       "82a286427402f113e4b6ae769a1d95941d49b25030"},
  };
  for (int i = 0; i < 3; ++i) {
    // Even-indexed messages go from initiator to responder and odd ones go back, the same
    // alternation that WriteMessage enforces.
    HandshakeState& writer = i % 2 == 0 ? *init : *resp;
    HandshakeState& reader = i % 2 == 0 ? *resp : *init;
    auto msg = writer.WriteMessage(*HexDecode(messages[i].payload));
    ASSERT_TRUE(msg.ok()) << msg.error().Message();
    EXPECT_EQ(HexEncode(*msg), messages[i].ciphertext) << i;
    auto payload = reader.ReadMessage(*msg);
    ASSERT_TRUE(payload.ok()) << payload.error().Message();
    EXPECT_EQ(HexEncode(*payload), messages[i].payload);
  }
  ASSERT_TRUE(init->Finished() && resp->Finished());
  // The hash covers the prologue and every field exchanged, so this one value checks the whole
  // transcript.
  EXPECT_EQ(HexEncode(init->HandshakeHash()), "c8e5f64e846193be2a834104c2a009868d6c9f3bd3c186299888b488b2f1f58e");

  auto [init_send, init_recv] = *init->Split();
  auto [resp_send, resp_recv] = *resp->Split();
  const struct {
    bool from_initiator;
    const char* payload;
    const char* ciphertext;
  } transport[] = {  // the turns keep alternating after the handshake
      {false, "4361726c204d656e676572", "96763ed773f8e47bb3712f0e29b3060ffc956ffc146cee53d5e1df"},
      {true, "4a65616e2d426170746973746520536179", "3e40f15f6f3a46ae446b253bf8b1d9ffb6ed9b174d272328ff91a7e2e5c79c07f5"},
      {false, "457567656e2042f6686d20766f6e2042617765726b",
       "eb3f3515110702e047a6c9da4478b6ead94873c11c0f2d710ddb3f09fce024b3a58502ae3f"},
  };
  for (const auto& t : transport) {
    const Bytes plain = *HexDecode(t.payload);
    // Sealed output is the plaintext length plus the 16-byte tag. Each CipherState's nonce starts
    // at 0, so the third message uses the responder's send nonce 1.
    Bytes sealed(plain.size() + 16);
    CipherState& send = t.from_initiator ? init_send : resp_send;
    CipherState& recv = t.from_initiator ? resp_recv : init_recv;
    // base::Error tests true when it holds an error, so ASSERT_FALSE requires success.
    ASSERT_FALSE(send.EncryptWithAd({}, plain, sealed.data()));
    EXPECT_EQ(HexEncode(sealed), t.ciphertext);
    Bytes opened(plain.size());
    ASSERT_FALSE(recv.DecryptWithAd({}, sealed, opened.data()));
    EXPECT_EQ(opened, plain);
  }
}

TEST(NoiseHandshake, RefusesTamperingAndOutOfTurnMessages) {
  // These are offsets into the 103-byte second message: 0 lies in the 32-byte ephemeral key, 33
  // and 60 in the 48-byte sealed static key at 32..79, and 95 in the 23-byte sealed payload at
  // 80..102.
  for (const size_t flip : {size_t{0}, size_t{33}, size_t{60}, size_t{95}}) {
    auto init = HandshakeState::New(true, *crypto::X25519Generate());
    auto resp = HandshakeState::New(false, *crypto::X25519Generate());
    EXPECT_FALSE(resp->WriteMessage({}).ok());  // the initiator speaks first
    auto m1 = init->WriteMessage({});
    EXPECT_FALSE(init->WriteMessage({}).ok());
    // 31 bytes is shorter than the 32-byte ephemeral key. The refused read returns before touching
    // any state, so the full message still reads afterwards.
    EXPECT_FALSE(resp->ReadMessage(ByteView(*m1).first(31)).ok());
    ASSERT_TRUE(resp->ReadMessage(*m1).ok());
    auto m2 = resp->WriteMessage(base::AsBytes("payload"));
    ASSERT_GT(m2->size(), flip);
    (*m2)[flip] ^= 1;  // the ephemeral key, the static key, the payload
    // Flipping the ephemeral key changes ee, so the static key fails to open; each other flip
    // breaks the tag of the field it lands in.
    EXPECT_FALSE(init->ReadMessage(*m2).ok()) << flip;
  }
}

}  // namespace
}  // namespace p2p::noise
