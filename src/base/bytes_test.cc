/*
 * Checks each codec against fixed vectors in both directions and checks that malformed text is
 * refused; the varint cases also check how far the view advances.
 */
#include "base/bytes.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Bytes, Base58) {
  const struct {
    const char* hex;
    const char* text;
  } cases[] = {
      {"", ""},
      {"00", "1"},
      {"0000", "11"},
      {"61", "2g"},
      {"626262", "a3gV"},
      {"636363", "aPEr"},
      {"00000000000000000000", "1111111111"},
      {"572e4794", "3EFU7m"},
      {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
      {"516b6fcd0f", "ABnLTmg"},
      {"10c8511e", "Rt5zm"},
  };
  for (const auto& c : cases) {
    const Bytes raw = *HexDecode(c.hex);
    EXPECT_EQ(Base58Encode(raw), c.text);
    auto back = Base58Decode(c.text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, raw);
  }
  // '0', 'O', 'I' and 'l' are not in the base58 alphabet, and " 1" fails on its leading space.
  for (const char* bad : {"0", "O", "I", "l", "abc!", " 1"}) EXPECT_FALSE(Base58Decode(bad).ok()) << bad;
  EXPECT_FALSE(Base58Decode(std::string(kMaxBase58Text + 1, '2')).ok());
}

TEST(Bytes, Base32AndHex) {
  const struct {
    const char* plain;
    const char* b32;
  } cases[] = {{"", ""}, {"f", "my"}, {"fo", "mzxq"}, {"foo", "mzxw6"}, {"foob", "mzxw6yq"},
               {"fooba", "mzxw6ytb"}, {"foobar", "mzxw6ytboi"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base32Encode(AsBytes(c.plain)), c.b32);
    auto back = Base32Decode(c.b32);
    ASSERT_TRUE(back.ok()) << c.b32;
    EXPECT_EQ(AsChars(*back), c.plain);
  }
  // "m", "mzx" and "mzxw6y" leave five or more unused bits, "mzxr" has nonzero padding bits, and
  // upper case and '=' are outside the alphabet.
  for (const char* bad : {"m", "mzx", "mzxw6y", "MZXW6", "mz=", "mzxr"}) EXPECT_FALSE(Base32Decode(bad).ok()) << bad;

  EXPECT_EQ(HexEncode(*HexDecode("00FFa1")), "00ffa1");
  EXPECT_FALSE(HexDecode("abc").ok());
  EXPECT_FALSE(HexDecode("zz").ok());
}

TEST(Bytes, Uvarint) {
  const struct {
    uint64_t value;
    const char* hex;
  } cases[] = {{0, "00"}, {1, "01"}, {127, "7f"}, {128, "8001"}, {300, "ac02"}, {16384, "808001"},
               {(uint64_t{1} << 63) - 1, "ffffffffffffffff7f"}};
  for (const auto& c : cases) {
    Bytes out;
    AppendUvarint(out, c.value);
    EXPECT_EQ(HexEncode(out), c.hex);
    Bytes input = out;
    // The trailing 0xAA shows that ReadUvarint stops at the varint's end and leaves exactly that
    // byte.
    input.push_back(0xAA);
    ByteView view = input;
    auto got = ReadUvarint(view);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.value);
    EXPECT_EQ(view.size(), 1u);
  }
  // Empty and "80" are truncated, "8000" is not minimal, and ten bytes exceed the nine-byte limit.
  for (const char* bad : {"", "80", "8000", "ffffffffffffffffff01"}) {
    const Bytes raw = *HexDecode(bad);
    ByteView view = raw;
    EXPECT_FALSE(ReadUvarint(view).ok()) << bad;
  }
}

TEST(Bytes, ConstantTimeEqual) {
  EXPECT_TRUE(ConstantTimeEqual(AsBytes("abc"), AsBytes("abc")));
  EXPECT_FALSE(ConstantTimeEqual(AsBytes("abc"), AsBytes("abd")));
  EXPECT_FALSE(ConstantTimeEqual(AsBytes("abc"), AsBytes("ab")));
}

}  // namespace
}  // namespace base
