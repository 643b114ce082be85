// Parsing wire messages from peers without the protobuf library's logging:
// a message that is malformed or lacks required fields is simply refused.
#pragma once

#include "base/bytes.h"

namespace p2p {

template <typename Message>
bool ParseProto(Message& msg, base::ByteView bytes) {
  return msg.ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size())) && msg.IsInitialized();
}

}  // namespace p2p
