// Copying bytes between two streams in both directions, as a tunnel does:
// each direction runs until its source ends, then ends its destination's
// sending side, so a half-close travels through.
#pragma once

#include <asio/awaitable.hpp>

#include "p2p/core/byte_stream.h"

namespace p2p {

struct BridgeResult {
  uint64_t a_to_b = 0;
  uint64_t b_to_a = 0;
  base::Error err;  // the first failure other than an orderly end
};

// Returns when both directions have ended. A failure in either direction
// closes both streams, which ends the other direction too.
asio::awaitable<BridgeResult> Bridge(ByteStream& a, ByteStream& b);

}  // namespace p2p
