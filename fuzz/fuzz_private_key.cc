// Key files and public keys in their protobuf forms.
#include <cstddef>
#include <cstdint>

#include "p2p/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const base::ByteView in(data, size);
  (void)p2p::DecodePrivateKey(in);
  if (auto key = p2p::UnmarshalPrivateKey(in); key.ok()) (void)key->Public().Marshal();
  if (auto pub = p2p::PublicKey::Unmarshal(in); pub.ok()) (void)p2p::PeerId::FromPublicKey(*pub);
  return 0;
}
