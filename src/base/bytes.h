// Byte strings and the text codecs that carry them: hex, base58 (Bitcoin
// alphabet), base32 (RFC 4648, lower case, no padding) and unsigned varints.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace base {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline ByteView AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string_view AsChars(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string HexEncode(ByteView data);
// Accepts upper and lower case; fails on odd length or other characters.
Result<Bytes> HexDecode(std::string_view text);

std::string Base58Encode(ByteView data);
// Inputs longer than kMaxBase58Text characters are refused.
inline constexpr size_t kMaxBase58Text = 512;
Result<Bytes> Base58Decode(std::string_view text);

std::string Base32Encode(ByteView data);
// Lower-case alphabet; trailing bits must be zero.
Result<Bytes> Base32Decode(std::string_view text);

void AppendUvarint(Bytes& out, uint64_t value);
// Reads a minimally encoded varint of at most 9 bytes (63 bits) from the
// front of in and advances it.
Result<uint64_t> ReadUvarint(ByteView& in);

// Constant-time comparison of equal-length byte strings; false when the
// lengths differ.
bool ConstantTimeEqual(ByteView a, ByteView b);

}  // namespace base
