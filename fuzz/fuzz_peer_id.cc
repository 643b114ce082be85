// Peer IDs arrive as text in multiaddrs and as bytes in messages.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "p2p/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto id = p2p::PeerId::Parse(text); id.ok()) {
    (void)id->ToString();
    (void)id->ExtractPublicKey();
  }
  if (auto id = p2p::PeerId::FromBytes({data, size}); id.ok()) (void)p2p::PeerId::Parse(id->ToString());
  return 0;
}
