// A reliable, ordered, two-way byte stream: a TCP connection, a secured
// connection, or one multiplexed stream. Every layer of a connection speaks
// this interface to the next.
#pragma once

#include <asio/awaitable.hpp>
#include <initializer_list>
#include <span>

#include "base/bytes.h"
#include "base/result.h"

namespace p2p {

using base::Bytes;
using base::ByteView;

// The end of the stream: the other side closed its sending direction.
const base::Error& Eof();

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Reads at least one byte into buf, or fails (Eof() at the end).
  virtual asio::awaitable<base::Result<size_t>> ReadSome(std::span<uint8_t> buf) = 0;
  // Writes every byte of parts, in order.
  virtual asio::awaitable<base::Error> WriteV(std::span<const ByteView> parts) = 0;
  // Ends this side's sending direction; the other side reads Eof().
  virtual asio::awaitable<base::Error> CloseWrite() = 0;
  // Ends both directions at once; pending and later operations fail.
  virtual void Close() = 0;

  asio::awaitable<base::Error> Write(ByteView data);
};

// Reads exactly buf.size() bytes; an early end is "unexpected EOF".
asio::awaitable<base::Error> ReadFull(ByteStream& s, std::span<uint8_t> buf);

// Reads an unsigned varint a byte at a time, refusing values above max.
asio::awaitable<base::Result<uint64_t>> ReadUvarint(ByteStream& s, uint64_t max);

// Writes a varint length prefix and then data.
asio::awaitable<base::Error> WriteDelimited(ByteStream& s, ByteView data);
// Reads one varint-length-prefixed message of at most max bytes.
asio::awaitable<base::Result<Bytes>> ReadDelimited(ByteStream& s, size_t max);

}  // namespace p2p
