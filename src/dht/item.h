// BEP 44 mutable items, without any network: the target of a key and salt,
// the message that is signed, signing and verifying, and the bencoded byte
// string that carries a value. Pure functions, safe from any thread.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"

namespace torv::dht {

inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kPrivateKeySize = 64;  // seed followed by public key
inline constexpr size_t kSignatureSize = 64;
// What a storing node accepts: the bencoded value and the salt.
inline constexpr size_t kMaxValueSize = 1000;
inline constexpr size_t kMaxSaltSize = 64;

using Target = std::array<uint8_t, 20>;
using Signature = std::array<uint8_t, kSignatureSize>;

// SHA-1 over the public key followed by the salt.
Target TargetOf(base::ByteView public_key, base::ByteView salt);

// "<length>:<bytes>"
base::Bytes EncodeBencodeString(base::ByteView payload);

// The payload of a bencoded byte string that fills all of raw. Fails with
// "not a bencode string: no length prefix", "not a bencode string: bad
// length prefix %q" or "bencode string length %d does not match payload %d".
base::Result<base::Bytes> decodeBencodeString(base::ByteView raw);

// The bytes a BEP 44 signature covers: the bencoded salt (when not empty),
// seq and the raw bencoded value, as they would sit in the item's dictionary.
base::Bytes SignedMessage(base::ByteView salt, int64_t seq, base::ByteView raw_value);

base::Result<Signature> SignItem(base::ByteView private_key, base::ByteView salt, int64_t seq,
                                 base::ByteView raw_value);
bool VerifyItem(base::ByteView public_key, base::ByteView salt, int64_t seq, base::ByteView raw_value,
                base::ByteView signature);

// A mutable item as a storing node returned it.
struct Item {
  base::Bytes public_key;
  base::Bytes salt;
  int64_t seq = 0;
  base::Bytes raw_value;  // bencoded
  base::Bytes signature;
};

// The last steps of a lookup: the item's signature is checked once more
// against the key and salt the caller asked for ("bep44 signature
// verification failed"), then the value is unwrapped ("decode record value:
// %w").
base::Result<base::Bytes> OpenItem(const Item& item, base::ByteView public_key, base::ByteView salt);

// Why a value cannot be published: the bencoded value or the salt is larger
// than storing nodes accept, or a key has the wrong size. No error when fine.
base::Error CheckPublishable(base::ByteView public_key, base::ByteView private_key, base::ByteView salt,
                             size_t value_size);

}  // namespace torv::dht
