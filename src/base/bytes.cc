/*
 * Converts byte strings to and from hex, base58 and base32 text and base-128 varints, and compares
 * bytes without stopping at the first difference. Base58 treats the data as one big-endian number,
 * converted by long arithmetic over a digit vector, with each leading zero byte mapped to one '1'.
 * Base32 streams bits through a small buffer five at a time.
 */
#include "base/bytes.h"

namespace base {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase58[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr char kBase32[] = "abcdefghijklmnopqrstuvwxyz234567";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HexEncode(ByteView data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (const uint8_t b : data) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xF];
  }
  return out;
}

Result<Bytes> HexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return Error::New("odd length hex string");
  Bytes out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = HexValue(text[2 * i]);
    const int lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return Error::New("invalid hex character");
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::string Base58Encode(ByteView data) {
  size_t zeros = 0;
  while (zeros < data.size() && data[zeros] == 0) ++zeros;
  // Big-endian base-58 digits of the number, built by repeated multiply-add.
  std::vector<uint8_t> digits;
  // A byte carries log(256)/log(58), about 1.37 base-58 digits, so 138/100 per byte plus one
  // covers the output.
  digits.reserve(data.size() * 138 / 100 + 1);
  for (size_t i = zeros; i < data.size(); ++i) {
    unsigned carry = data[i];
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
      carry += 256u * *it;
      *it = static_cast<uint8_t>(carry % 58);
      carry /= 58;
    }
    // Leftover carry becomes new leading digits: byte 97 on empty digits inserts 39, then 1,
    // giving [1, 39], which prints as "2g".
    while (carry > 0) {
      digits.insert(digits.begin(), static_cast<uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  std::string out(zeros, '1');
  for (const uint8_t d : digits) out += kBase58[d];
  return out;
}

Result<Bytes> Base58Decode(std::string_view text) {
  // Each character makes a pass over all bytes decoded so far, so the cap bounds the work.
  if (text.size() > kMaxBase58Text) return Error::New("base58 text too long");
  size_t ones = 0;
  while (ones < text.size() && text[ones] == '1') ++ones;
  std::vector<uint8_t> bytes;  // big-endian
  for (size_t i = ones; i < text.size(); ++i) {
    // Searches only the 58 alphabet characters, so the table's terminating NUL never matches.
    const char* p = std::char_traits<char>::find(kBase58, 58, text[i]);
    if (!p) return Error::New("invalid base58 character");
    unsigned carry = static_cast<unsigned>(p - kBase58);
    for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
      carry += 58u * *it;
      *it = static_cast<uint8_t>(carry & 0xFF);
      carry >>= 8;
    }
    while (carry > 0) {
      bytes.insert(bytes.begin(), static_cast<uint8_t>(carry & 0xFF));
      carry >>= 8;
    }
  }
  Bytes out(ones, 0);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

std::string Base32Encode(ByteView data) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (const uint8_t b : data) {
    // Older bits shift out of the top unnoticed; at most 12 low bits are in use. Example: "f"
    // (102) emits 102>>3 = 12 ('m'), then pads the last 3 bits as 102<<2 & 31 = 24 ('y'), giving
    // "my".
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += kBase32[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += kBase32[(buffer << (5 - bits)) & 31];
  return out;
}

Result<Bytes> Base32Decode(std::string_view text) {
  Bytes out;
  uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    int v;
    if (c >= 'a' && c <= 'z') {
      v = c - 'a';
    } else if (c >= '2' && c <= '7') {
      v = c - '2' + 26;
    } else {
      return Error::New("invalid base32 character");
    }
    buffer = (buffer << 5) | static_cast<uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      out.push_back(static_cast<uint8_t>(buffer >> (bits - 8)));
      bits -= 8;
    }
    buffer &= (1u << bits) - 1;
  }
  // Five or more leftover bits mean a stray character, and nonzero leftover bits mean bad padding:
  // "mzxr" leaves 1 where "mzxq" leaves 0.
  if (bits >= 5 || buffer != 0) return Error::New("invalid base32 length or padding bits");
  return out;
}

void AppendUvarint(Bytes& out, uint64_t value) {
  while (value >= 0x80) {
    // Low 7 bits come first, with the high bit set on every byte but the last: 300 becomes 0xac
    // 0x02.
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

Result<uint64_t> ReadUvarint(ByteView& in) {
  uint64_t value = 0;
  for (size_t i = 0; i < 9; ++i) {
    if (i >= in.size()) return Error::New("truncated varint");
    const uint8_t b = in[i];
    value |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) {
      // A zero last byte after others adds no bits, so a shorter form existed (as in 80 00); in
      // moves only on success.
      if (b == 0 && i > 0) return Error::New("varint not minimally encoded");
      in = in.subspan(i + 1);
      return value;
    }
  }
  return Error::New("varint too long");
}

bool ConstantTimeEqual(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  uint8_t diff = 0;
  // Every byte pair is visited, wherever the differences lie.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace base
