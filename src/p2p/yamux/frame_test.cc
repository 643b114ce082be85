/*
 * Tests that headers encode to fixed bytes and decode back to an equal Header, then that malformed
 * byte strings are refused. The cases cover every frame type, combined flags and the largest
 * stream id.
 */
#include "p2p/yamux/frame.h"

#include <gtest/gtest.h>

namespace p2p::yamux {
namespace {

TEST(YamuxFrame, EncodesAndDecodes) {
  // Each case pairs a header with its expected 12 bytes written as 24 hex digits.
  const struct {
    Header h;
    const char* hex;
  } cases[] = {
      {{Type::kData, 0, 1, 5}, "000000000000000100000005"},
      {{Type::kWindowUpdate, kSyn, 3, 0}, "000100010000000300000000"},
      {{Type::kWindowUpdate, kAck | kFin, 2, 262144}, "000100060000000200040000"},
      {{Type::kPing, kSyn, 0, 0xdeadbeef}, "00020001" "00000000" "deadbeef"},
      {{Type::kGoAway, 0, 0, kProtocolError}, "000300000000000000000001"},
      {{Type::kData, kRst, 0xffffffff, 0}, "00000008ffffffff00000000"},
  };
  for (const auto& c : cases) {
    const auto bytes = EncodeHeader(c.h);
    EXPECT_EQ(base::HexEncode(bytes), c.hex);
    // A 1 MiB data limit, large enough for every valid case.
    auto back = DecodeHeader(bytes, 1 << 20);
    ASSERT_TRUE(back.ok()) << c.hex;
    EXPECT_EQ(*back, c.h);
  }
}

TEST(YamuxFrame, RefusesMalformedHeaders) {
  // The oversized case has length 0x00100001 = 1048577, one byte over the 1 << 20 limit; the short
  // case has only 11 bytes.
  const char* bad[] = {
      "010000000000000100000005",  // version 1
      "000400000000000100000005",  // type 4
      "000000100000000100000005",  // unknown flag
      "000200010000000100000000",  // ping on a stream
      "000000000000000000000001",  // data on the session
      "000000000000000100100001",  // data larger than the window
      "0000000000000001000000",    // short
  };
  for (const char* hex : bad) EXPECT_FALSE(DecodeHeader(*base::HexDecode(hex), 1 << 20).ok()) << hex;
}

}  // namespace
}  // namespace p2p::yamux
