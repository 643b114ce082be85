// Circuit Relay v2 messages on the wire: varint-length-prefixed protobuf.
#pragma once

#include <asio/awaitable.hpp>
#include <string>

#include "p2p/core/byte_stream.h"
#include "proto/relay.pb.h"

namespace p2p::relay {

inline constexpr std::string_view kHopProtocol = "/libp2p/circuit/relay/0.2.0/hop";
inline constexpr std::string_view kStopProtocol = "/libp2p/circuit/relay/0.2.0/stop";
// Relay messages are small; anything longer is refused.
inline constexpr size_t kMaxMessage = 4096;
// The signed envelope of a reservation voucher.
inline constexpr std::string_view kVoucherDomain = "libp2p-relay-rsvp";
inline constexpr uint8_t kVoucherType[] = {0x82, 0x06};  // multicodec 0x0302

// "OK", "NO_RESERVATION", ... or the number.
std::string StatusName(int status);

template <typename Message>
asio::awaitable<base::Error> WriteMessage(ByteStream& s, const Message& msg) {
  const std::string bytes = msg.SerializeAsString();
  co_return co_await WriteDelimited(s, base::AsBytes(bytes));
}

// Reads one message; a malformed one is an error.
template <typename Message>
asio::awaitable<base::Error> ReadMessage(ByteStream& s, Message* msg);

}  // namespace p2p::relay
