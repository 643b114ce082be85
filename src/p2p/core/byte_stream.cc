/*
 * Helpers over ByteStream: a shared Eof value, Write as a one-part WriteV, exact reads, and varint
 * length prefixes for framed messages.
 */
#include "p2p/core/byte_stream.h"

namespace p2p {

const base::Error& Eof() {
  static const base::Error err = base::Error::New("EOF");
  return err;
}

asio::awaitable<base::Error> ByteStream::Write(ByteView data) {
  const ByteView parts[] = {data};
  co_return co_await WriteV(parts);
}

asio::awaitable<base::Error> ReadFull(ByteStream& s, std::span<uint8_t> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    auto n = co_await s.ReadSome(buf.subspan(got));
    if (!n.ok()) {
      // An end with nothing read passes Eof() through, so callers can tell a clean end before a
      // message from an end inside one.
      if (n.error().Is(Eof()) && got > 0) co_return base::Error::New("unexpected EOF");
      co_return n.error();
    }
    got += *n;
  }
  co_return base::Error();
}

asio::awaitable<base::Result<uint64_t>> ReadUvarint(ByteStream& s, uint64_t max) {
  uint64_t value = 0;
  for (int i = 0; i < 9; ++i) {
    uint8_t b;
    if (base::Error err = co_await ReadFull(s, {&b, 1})) {
      if (i > 0 && err.Is(Eof())) co_return base::Error::New("unexpected EOF");
      co_return err;
    }
    // Seven bits per byte, lowest group first: 0xAC, 0x02 gives 0x2C | 0x02 << 7 = 300.
    value |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if (value > max) co_return base::Error::New("length " + std::to_string(value) + " exceeds " + std::to_string(max));
    if (!(b & 0x80)) {
      // A zero final byte after the first adds nothing, so 0x80, 0x00 is refused as a longer
      // spelling of 0.
      if (b == 0 && i > 0) co_return base::Error::New("varint not minimally encoded");
      co_return value;
    }
  }
  // Nine bytes carry 63 bits, and a further continuation is refused.
  co_return base::Error::New("varint too long");
}

asio::awaitable<base::Error> WriteDelimited(ByteStream& s, ByteView data) {
  Bytes prefix;
  base::AppendUvarint(prefix, data.size());
  const ByteView parts[] = {prefix, data};
  co_return co_await s.WriteV(parts);
}

asio::awaitable<base::Result<Bytes>> ReadDelimited(ByteStream& s, size_t max) {
  auto len = co_await ReadUvarint(s, max);
  if (!len.ok()) co_return len.error();
  Bytes out(*len);
  if (base::Error err = co_await ReadFull(s, out)) {
    co_return err.Is(Eof()) ? base::Error::New("unexpected EOF") : err;
  }
  co_return out;
}

}  // namespace p2p
