// Signed envelopes: a payload, its type, and the signer's key and signature
// over a domain-separated encoding of both.
#pragma once

#include <string_view>

#include "p2p/keys.h"

namespace p2p {

struct Envelope {
  PublicKey key;
  Bytes payload_type;
  Bytes payload;
};

base::Result<Bytes> SealEnvelope(const PrivateKey& key, std::string_view domain, ByteView payload_type,
                                 ByteView payload);
// Checks the signature for the domain; refuses anything else.
base::Result<Envelope> OpenEnvelope(ByteView bytes, std::string_view domain);

}  // namespace p2p
