// Multiaddrs arrive as bytes from peers and as text from users and files.
// Whatever either decoder accepts must come back unchanged through the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "p2p/multiaddr/addr_class.h"
#include "p2p/multiaddr/multiaddr.h"

namespace {

void RoundTrip(const p2p::Multiaddr& addr) {
  auto again = p2p::Multiaddr::Parse(addr.ToString());
  if (!again.ok() || *again != addr) __builtin_trap();
  auto decoded = p2p::Multiaddr::FromBytes(addr.bytes());
  if (!decoded.ok() || *decoded != addr) __builtin_trap();
  for (const auto& c : addr.Components()) (void)c.ValueText();
  (void)p2p::ClassOf(addr);
  (void)p2p::IsUnspecified(addr);
  auto [rest, id] = p2p::SplitPeer(addr);
  if (id && rest.Encapsulate(p2p::Multiaddr::Parse("/p2p/" + id->ToString()).value()) != addr) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto addr = p2p::Multiaddr::FromBytes({data, size}); addr.ok()) {
    if (addr->bytes().size() != size) __builtin_trap();
    RoundTrip(*addr);
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto addr = p2p::Multiaddr::Parse(text); addr.ok()) RoundTrip(*addr);
  return 0;
}
