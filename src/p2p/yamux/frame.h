// yamux frames: a 12-byte header (version, type, flags, stream id, length)
// and, for data frames, length bytes of payload.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"

namespace p2p::yamux {

inline constexpr size_t kHeaderSize = 12;

enum class Type : uint8_t { kData = 0, kWindowUpdate = 1, kPing = 2, kGoAway = 3 };

enum Flag : uint16_t { kSyn = 1, kAck = 2, kFin = 4, kRst = 8 };

enum GoAwayCode : uint32_t { kNormal = 0, kProtocolError = 1, kInternalError = 2 };

struct Header {
  Type type = Type::kData;
  uint16_t flags = 0;
  uint32_t stream_id = 0;
  uint32_t length = 0;  // payload bytes, window delta, ping value or go-away code
  bool operator==(const Header&) const = default;
};

std::array<uint8_t, kHeaderSize> EncodeHeader(const Header& h);

// Decodes a header, refusing unknown versions, types and flags, data
// frames longer than max_data, and ids that a frame type does not allow.
base::Result<Header> DecodeHeader(base::ByteView bytes, uint32_t max_data);

}  // namespace p2p::yamux
