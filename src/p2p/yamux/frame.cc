/*
 * Packs and unpacks the 12-byte yamux header, with every multi-byte field in big-endian order.
 * EncodeHeader always writes version 0. DecodeHeader checks length, version, type, flags, stream
 * id and data size in that order, returning the first failure.
 */
#include "p2p/yamux/frame.h"

namespace p2p::yamux {
namespace {

// Big-endian: 0x0102 becomes bytes 01 02.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

std::array<uint8_t, kHeaderSize> EncodeHeader(const Header& h) {
  std::array<uint8_t, kHeaderSize> out{};
  out[0] = 0;
  out[1] = static_cast<uint8_t>(h.type);
  Put16(&out[2], h.flags);
  Put32(&out[4], h.stream_id);
  Put32(&out[8], h.length);
  return out;
}

base::Result<Header> DecodeHeader(base::ByteView b, uint32_t max_data) {
  if (b.size() < kHeaderSize) return base::Error::New("yamux: short header");
  if (b[0] != 0) return base::Error::New("yamux: unknown version " + std::to_string(b[0]));
  // Types above kGoAway (3) are refused.
  if (b[1] > static_cast<uint8_t>(Type::kGoAway)) return base::Error::New("yamux: unknown frame type " + std::to_string(b[1]));
  Header h;
  h.type = static_cast<Type>(b[1]);
  h.flags = static_cast<uint16_t>(b[2] << 8 | b[3]);
  h.stream_id = Get32(&b[4]);
  h.length = Get32(&b[8]);
  // Any bit outside SYN, ACK, FIN and RST makes the header invalid.
  if (h.flags & ~(kSyn | kAck | kFin | kRst)) return base::Error::New("yamux: unknown flags");
  const bool session_frame = h.type == Type::kPing || h.type == Type::kGoAway;
  // Ping and go-away must use id 0, and data and window updates must not.
  if (session_frame != (h.stream_id == 0)) return base::Error::New("yamux: frame on the wrong stream id");
  // Only data lengths are payload sizes; for the other types, length is a delta, ping value or
  // code, so it is not limited here.
  if (h.type == Type::kData && h.length > max_data) {
    return base::Error::New("yamux: data frame of " + std::to_string(h.length) + " bytes exceeds the window");
  }
  return h;
}

}  // namespace p2p::yamux
