/*
 * Implements Ed25519-only keys and peer ids. Keys marshal to the protobuf PublicKey and PrivateKey
 * messages. Unmarshalling first rejects input over 16 KiB, then other key types and wrong sizes. A
 * PeerId is a multihash of the marshalled public key: the key itself under the identity code when
 * it is short, otherwise its SHA-256 digest, so ExtractPublicKey works only for the inline form.
 * Parse accepts a bare base58 multihash or a CIDv1 in base32 or base58btc with the libp2p-key
 * codec, and every path ends in FromBytes, which checks the multihash framing.
 */
#include "p2p/keys.h"

#include "p2p/proto_parse.h"
#include "proto/keys.pb.h"

namespace p2p {
namespace {

constexpr uint64_t kIdentityCode = 0x00;
constexpr uint64_t kSha256Code = 0x12;
constexpr uint64_t kLibp2pKeyCodec = 0x72;
// Keys that marshal to 42 bytes or fewer are inlined. A 32-byte Ed25519 key marshals to 36 bytes
// (2 for the type field, 2 for the data tag and length, 32 for the key), so it is inlined.
constexpr size_t kMaxInlineKey = 42;
constexpr size_t kMaxEncodedKey = 16 * 1024;  // generous for any key type

template <typename Message>
Bytes Encode(KeyType type, ByteView data) {
  Message m;
  m.set_type(static_cast<pb::KeyType>(type));
  m.set_data(std::string(base::AsChars(data)));
  const std::string out = m.SerializeAsString();
  return base::ToBytes(out);
}

}  // namespace

std::string KeyTypeName(int type) {
  switch (type) {
    case 0: return "RSA";
    case 1: return "Ed25519";
    case 2: return "Secp256k1";
    case 3: return "ECDSA";
    // Unknown types are printed as their number, so error messages still name them.
    default: return std::to_string(type);
  }
}

base::Result<PublicKey> PublicKey::Ed25519(ByteView raw) {
  if (raw.size() != crypto::kEd25519PublicSize) return base::Error::New("ed25519 public key must be 32 bytes");
  return PublicKey(Bytes(raw.begin(), raw.end()));
}

base::Result<PublicKey> PublicKey::Unmarshal(ByteView encoded) {
  if (encoded.size() > kMaxEncodedKey) return base::Error::New("public key too large");
  pb::PublicKey m;
  if (!ParseProto(m, encoded)) {
    return base::Error::New("malformed public key");
  }
  // Only Ed25519 passes; Ed25519 then checks that the data is exactly 32 bytes.
  if (m.type() != pb::Ed25519) return base::Error::New("unsupported key type " + KeyTypeName(m.type()));
  return Ed25519(base::AsBytes(m.data()));
}

Bytes PublicKey::Marshal() const { return Encode<pb::PublicKey>(KeyType::kEd25519, raw_); }

bool PublicKey::Verify(ByteView message, ByteView signature) const {
  return crypto::Ed25519Verify(raw_, message, signature);
}

base::Result<PrivateKey> PrivateKey::FromEd25519Seed(ByteView seed) {
  auto pair = crypto::Ed25519FromSeed(seed);
  if (!pair.ok()) return pair.error();
  return PrivateKey(*pair);
}

base::Result<PrivateKey> PrivateKey::GenerateEd25519() {
  auto pair = crypto::Ed25519Generate();
  if (!pair.ok()) return pair.error();
  return PrivateKey(*pair);
}

Bytes PrivateKey::Marshal() const { return Encode<pb::PrivateKey>(KeyType::kEd25519, pair_.private_key); }

PublicKey PrivateKey::Public() const { return PublicKey(Bytes(pair_.public_key.begin(), pair_.public_key.end())); }

base::Result<Bytes> PrivateKey::Sign(ByteView message) const {
  auto sig = crypto::Ed25519Sign(pair_.private_key, message);
  if (!sig.ok()) return sig.error();
  return Bytes(sig->begin(), sig->end());
}

base::Result<EncodedKey> DecodePrivateKey(ByteView encoded) {
  if (encoded.size() > kMaxEncodedKey) return base::Error::New("private key too large");
  pb::PrivateKey m;
  if (!ParseProto(m, encoded)) {
    return base::Error::New("malformed private key");
  }
  return EncodedKey{static_cast<int>(m.type()), base::ToBytes(m.data())};
}

base::Result<PrivateKey> UnmarshalPrivateKey(ByteView encoded) {
  auto key = DecodePrivateKey(encoded);
  if (!key.ok()) return key.error();
  if (key->type != static_cast<int>(KeyType::kEd25519)) {
    return base::Error::New("unsupported key type " + KeyTypeName(key->type));
  }
  if (key->data.size() != crypto::kEd25519PrivateSize) {
    return base::Error::New("ed25519 private key must be 64 bytes, got " + std::to_string(key->data.size()));
  }
  const ByteView data = key->data;
  // The 64-byte private encoding is the seed followed by the public key. The key is rebuilt from
  // the first half, and the second half must equal the derived public key, compared with
  // ConstantTimeEqual.
  auto made = PrivateKey::FromEd25519Seed(data.first(crypto::kEd25519SeedSize));
  if (!made.ok()) return made.error();
  if (!base::ConstantTimeEqual(made->Public().Raw(), data.subspan(crypto::kEd25519SeedSize))) {
    return base::Error::New("ed25519 private key: public half does not match the seed");
  }
  return made;
}

PeerId PeerId::FromPublicKey(const PublicKey& key) {
  const Bytes encoded = key.Marshal();
  Bytes mh;
  // For a 36-byte encoding, the id is 0x00, then 0x24, then the 36 bytes: 38 bytes in all.
  if (encoded.size() <= kMaxInlineKey) {
    base::AppendUvarint(mh, kIdentityCode);
    base::AppendUvarint(mh, encoded.size());
    mh.insert(mh.end(), encoded.begin(), encoded.end());
  } else {
    const auto digest = crypto::Sha256(encoded);
    base::AppendUvarint(mh, kSha256Code);
    base::AppendUvarint(mh, digest.size());
    mh.insert(mh.end(), digest.begin(), digest.end());
  }
  return PeerId(std::move(mh));
}

base::Result<PeerId> PeerId::FromBytes(ByteView multihash) {
  ByteView rest = multihash;
  auto code = base::ReadUvarint(rest);
  if (!code.ok()) return base::Error::Wrap("peer id", code.error());
  auto length = base::ReadUvarint(rest);
  if (!length.ok()) return base::Error::Wrap("peer id", length.error());
  // The declared length must equal exactly the bytes that remain, so both trailing and missing
  // bytes are rejected.
  if (*length != rest.size()) return base::Error::New("peer id: multihash length mismatch");
  if (*code == kIdentityCode) {
    if (*length > kMaxInlineKey) return base::Error::New("peer id: inline key too long");
  } else if (*code == kSha256Code) {
    if (*length != 32) return base::Error::New("peer id: sha2-256 digest must be 32 bytes");
  } else {
    return base::Error::New("peer id: unsupported multihash code " + std::to_string(*code));
  }
  return PeerId(Bytes(multihash.begin(), multihash.end()));
}

base::Result<PeerId> PeerId::Parse(std::string_view text) {
  if (text.empty()) return base::Error::New("empty peer id");
  // Bare multihash ids in base58 start with '1' (a leading zero byte, the identity code) or "Qm"
  // (SHA-256).
  if (text[0] == '1' || text.starts_with("Qm")) {
    auto raw = base::Base58Decode(text);
    if (!raw.ok()) return base::Error::Wrap("peer id", raw.error());
    return FromBytes(*raw);
  }
  base::Result<Bytes> cid = base::Error::New("peer id: unsupported text form");
  // 'b' is the multibase prefix for base32 and 'z' for base58btc; any other prefix keeps the
  // preset error.
  if (text[0] == 'b') {
    cid = base::Base32Decode(text.substr(1));
  } else if (text[0] == 'z') {
    cid = base::Base58Decode(text.substr(1));
  }
  if (!cid.ok()) return base::Error::Wrap("peer id", cid.error());
  ByteView rest = *cid;
  auto version = base::ReadUvarint(rest);
  if (!version.ok() || *version != 1) return base::Error::New("peer id: not a CIDv1");
  auto codec = base::ReadUvarint(rest);
  if (!codec.ok() || *codec != kLibp2pKeyCodec) return base::Error::New("peer id: CID is not a libp2p key");
  return FromBytes(rest);
}

// This always emits the bare base58 form, which Parse reads back through its first branch.
std::string PeerId::ToString() const { return base::Base58Encode(bytes_); }

base::Result<PublicKey> PeerId::ExtractPublicKey() const {
  ByteView rest = bytes_;
  auto code = base::ReadUvarint(rest);
  auto length = base::ReadUvarint(rest);
  // A SHA-256 id holds only a digest, so no key can be recovered from it.
  if (!code.ok() || !length.ok() || *code != kIdentityCode) {
    return base::Error::New("peer id does not inline its public key");
  }
  return PublicKey::Unmarshal(rest);
}

}  // namespace p2p
