// Keys and peer IDs as every libp2p peer encodes them. Only Ed25519 keys
// are created and used here; other key types are recognised by name so that
// errors can say what was found.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "crypto/crypto.h"

namespace p2p {

using base::Bytes;
using base::ByteView;

enum class KeyType : int { kRSA = 0, kEd25519 = 1, kSecp256k1 = 2, kECDSA = 3 };

// "RSA", "Ed25519", "Secp256k1", "ECDSA", or the number for others.
std::string KeyTypeName(int type);

class PublicKey {
 public:
  // The 32 raw bytes of an Ed25519 public key.
  static base::Result<PublicKey> Ed25519(ByteView raw);
  // Decodes the protobuf form; only Ed25519 keys are accepted.
  static base::Result<PublicKey> Unmarshal(ByteView encoded);

  // The protobuf form: 08 01 12 20 and the 32 key bytes.
  Bytes Marshal() const;
  const Bytes& Raw() const { return raw_; }
  bool Verify(ByteView message, ByteView signature) const;
  bool operator==(const PublicKey&) const = default;

 private:
  friend class PrivateKey;
  explicit PublicKey(Bytes raw) : raw_(std::move(raw)) {}
  Bytes raw_;
};

class PrivateKey {
 public:
  static base::Result<PrivateKey> FromEd25519Seed(ByteView seed);
  static base::Result<PrivateKey> GenerateEd25519();

  // The protobuf form: 08 01 12 40, the seed and the public key (68 bytes).
  Bytes Marshal() const;
  PublicKey Public() const;
  // Seed followed by public key.
  ByteView Raw() const { return pair_.private_key; }
  base::Result<Bytes> Sign(ByteView message) const;

 private:
  explicit PrivateKey(const crypto::Ed25519KeyPair& pair) : pair_(pair) {}
  crypto::Ed25519KeyPair pair_;
};

// A private key in protobuf form, split into its type and data without
// judging either.
struct EncodedKey {
  int type;
  Bytes data;
};
base::Result<EncodedKey> DecodePrivateKey(ByteView encoded);
// An Ed25519 private key from its protobuf form: type Ed25519 and 64 data
// bytes whose public half matches the seed.
base::Result<PrivateKey> UnmarshalPrivateKey(ByteView encoded);

class PeerId {
 public:
  PeerId() = default;
  // The identity multihash of the encoded key (keys of up to 42 bytes), else
  // its SHA-256 multihash.
  static PeerId FromPublicKey(const PublicKey& key);
  // Multihash bytes: identity (at most 42 bytes of key) or SHA-256.
  static base::Result<PeerId> FromBytes(ByteView multihash);
  // Base58btc multihash text ("12D3KooW…", "Qm…"), or a CIDv1 with the
  // libp2p-key codec in base32 ("b…") or base58btc ("z…").
  static base::Result<PeerId> Parse(std::string_view text);

  // Base58btc text of the multihash.
  std::string ToString() const;
  const Bytes& bytes() const { return bytes_; }
  // The key inlined in an identity multihash, when there is one.
  base::Result<PublicKey> ExtractPublicKey() const;
  bool empty() const { return bytes_.empty(); }
  auto operator<=>(const PeerId&) const = default;

 private:
  explicit PeerId(Bytes bytes) : bytes_(std::move(bytes)) {}
  Bytes bytes_;
};

}  // namespace p2p
