/*
 * Checks EncodeMessage against known hex and runs ParseMessage over complete, incomplete and
 * malformed inputs.
 */
#include "p2p/mss/multistream.h"

#include <gtest/gtest.h>

namespace p2p::mss {
namespace {

TEST(Multistream, MessageCodec) {
  EXPECT_EQ(base::HexEncode(EncodeMessage("/multistream/1.0.0")), "13" + base::HexEncode(base::AsBytes("/multistream/1.0.0\n")));
  const struct {
    std::string hex;
    std::string text;  // "!" = error, "?" = incomplete
    size_t consumed;
  } cases[] = {
      {"036e610a", "na", 4},
      {"036e610aff", "na", 4},
      {"036e61", "?", 0},
      {"", "?", 0},
      {"80", "?", 0},
      {"036e6161", "!", 0},      // no newline
      {"00", "!", 0},            // empty
      {"8120", "!", 0},          // 4097 bytes: too long
      {"ffffff", "!", 0},        // varint longer than any allowed length
      {"010a", "", 2},
  };
  // A text of "!" expects an error and "?" expects success with no value; otherwise text and
  // consumed must match, so "036e610aff" shows the trailing byte left unconsumed.
  for (const auto& c : cases) {
    auto got = ParseMessage(*base::HexDecode(c.hex));
    if (c.text == "!") {
      EXPECT_FALSE(got.ok()) << c.hex;
    } else if (c.text == "?") {
      ASSERT_TRUE(got.ok()) << c.hex;
      EXPECT_FALSE(got->has_value()) << c.hex;
    } else {
      ASSERT_TRUE(got.ok() && got->has_value()) << c.hex;
      EXPECT_EQ((*got)->text, c.text);
      EXPECT_EQ((*got)->consumed, c.consumed);
    }
  }
}

}  // namespace
}  // namespace p2p::mss
