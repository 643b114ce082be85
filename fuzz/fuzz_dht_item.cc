// DHT items as storing nodes return them: the bencoded value and the
// signature check that every lookup runs on hostile replies.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>

#include "dht/item.h"

namespace dht = torv::dht;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const base::ByteView in(data, size);
  // The whole input as a value.
  if (auto payload = dht::decodeBencodeString(in); payload.ok()) {
    if (payload->size() >= size) __builtin_trap();
    // A one-digit prefix is the canonical one.
    if (payload->size() + 2 == size && dht::EncodeBencodeString(*payload) != base::Bytes(in.begin(), in.end())) {
      __builtin_trap();
    }
  }
  // The input as an item: key (32), salt length (1), salt, seq (8),
  // signature (64), raw value (the rest).
  if (size < 32 + 1 + 8 + 64) return 0;
  size_t at = 0;
  dht::Item item;
  item.public_key.assign(data, data + 32);
  at += 32;
  const size_t salt_size = std::min<size_t>(data[at], size - at - 1);
  ++at;
  item.salt.assign(data + at, data + at + salt_size);
  at += salt_size;
  if (size - at < 8 + 64) return 0;
  std::memcpy(&item.seq, data + at, 8);
  at += 8;
  item.signature.assign(data + at, data + at + 64);
  at += 64;
  item.raw_value.assign(data + at, data + size);
  (void)dht::OpenItem(item, item.public_key, item.salt);
  return 0;
}
