/*
 * Seals and opens signed envelopes. Both sides build the same signed text from the domain, payload
 * type and payload, so a signature made under one domain fails under any other. Sealing embeds the
 * signer's marshalled public key, and opening verifies against that embedded key.
 */
#include "p2p/record/envelope.h"

#include "p2p/proto_parse.h"
#include "proto/envelope.pb.h"

namespace p2p {
namespace {

constexpr size_t kMaxEnvelope = 16 * 1024;

// Each part gets its uvarint length as a prefix, so the boundaries cannot shift: domain "ab" with
// type "c" encodes 2,ab,1,c, while "a" with "bc" encodes 1,a,2,bc.
Bytes SignedText(std::string_view domain, ByteView type, ByteView payload) {
  Bytes out;
  for (const ByteView part : {base::AsBytes(domain), type, payload}) {
    base::AppendUvarint(out, part.size());
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

}  // namespace

base::Result<Bytes> SealEnvelope(const PrivateKey& key, std::string_view domain, ByteView payload_type,
                                 ByteView payload) {
  auto sig = key.Sign(SignedText(domain, payload_type, payload));
  if (!sig.ok()) return sig.error();
  pb::Envelope e;
  const Bytes pub = key.Public().Marshal();
  e.set_public_key(std::string(base::AsChars(pub)));
  e.set_payload_type(std::string(base::AsChars(payload_type)));
  e.set_payload(std::string(base::AsChars(payload)));
  e.set_signature(std::string(base::AsChars(*sig)));
  return base::ToBytes(e.SerializeAsString());
}

base::Result<Envelope> OpenEnvelope(ByteView bytes, std::string_view domain) {
  pb::Envelope e;
  // The size is checked before parsing, so anything over 16 KiB is refused without being decoded.
  if (bytes.size() > kMaxEnvelope || !ParseProto(e, bytes)) return base::Error::New("malformed envelope");
  auto key = PublicKey::Unmarshal(base::AsBytes(e.public_key()));
  if (!key.ok()) return base::Error::Wrap("envelope key", key.error());
  const Bytes text = SignedText(domain, base::AsBytes(e.payload_type()), base::AsBytes(e.payload()));
  if (!key->Verify(text, base::AsBytes(e.signature()))) return base::Error::New("envelope signature does not verify");
  return Envelope{*key, base::ToBytes(e.payload_type()), base::ToBytes(e.payload())};
}

}  // namespace p2p
