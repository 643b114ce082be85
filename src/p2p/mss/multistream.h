// multistream-select 1.0: agreeing on the protocol that a connection or a
// stream speaks next ("/multistream/1.0.0").
#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/core/byte_stream.h"

namespace p2p::mss {

inline constexpr std::string_view kProtocolId = "/multistream/1.0.0";
// The longest message accepted, newline included.
inline constexpr size_t kMaxMessage = 4096;
// Proposals a listener answers before it gives up on the dialer.
inline constexpr int kMaxRounds = 64;

// The wire form of one message: varint length, text, newline.
Bytes EncodeMessage(std::string_view text);

// One message at the front of buf: its text without the newline and the
// bytes it took, nullopt while incomplete, or an error for a message that is
// too long, empty or does not end in a newline.
struct Parsed {
  std::string text;
  size_t consumed;
};
base::Result<std::optional<Parsed>> ParseMessage(ByteView buf);

// Reads one message, exactly and no further.
asio::awaitable<base::Result<std::string>> ReadMessage(ByteStream& s);

// Dialer: proposes each protocol in turn (the header and the first
// proposal in one write) and returns the one the listener accepts.
asio::awaitable<base::Result<std::string>> SelectOneOf(ByteStream& s, const std::vector<std::string>& protocols);

// Listener: answers proposals until one is supported (echoing it) and
// returns it; unsupported ones get "na".
asio::awaitable<base::Result<std::string>> Negotiate(ByteStream& s,
                                                     const std::function<bool(std::string_view)>& supported);

}  // namespace p2p::mss
