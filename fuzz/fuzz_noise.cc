// Noise handshake messages from a peer: the first message as a responder
// reads it, and the second as an initiator that has sent the first reads it.
#include <cstddef>
#include <cstdint>

#include "p2p/noise/handshake_state.h"

using p2p::noise::HandshakeState;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto kStatic = *crypto::X25519Generate();
  auto responder = HandshakeState::New(false, kStatic);
  if (responder.ok() && responder->ReadMessage({data, size}).ok()) (void)responder->WriteMessage({});
  auto initiator = HandshakeState::New(true, kStatic);
  if (initiator.ok() && initiator->WriteMessage({}).ok()) (void)initiator->ReadMessage({data, size});
  return 0;
}
