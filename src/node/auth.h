// The membership handshake at the start of every ping and forward stream:
// the side that accepted the stream sends a fresh challenge, the side that
// opened it answers with an HMAC over the challenge and both peer IDs keyed
// with the network's auth key, and one verdict byte follows.
//
//   responder -> initiator   challenge, 32 bytes
//   initiator -> responder   tag, 32 bytes
//   responder -> initiator   verdict, 1 byte (1 accepted, 0 rejected)
//
// Both peer IDs come from the stream's connection, never from the bytes.
// The caller sets the stream deadline first.
#pragma once

#include <array>
#include <asio/awaitable.hpp>

#include "base/bytes.h"
#include "crypto/crypto.h"
#include "p2p/core/stream.h"
#include "p2p/keys.h"

namespace torv::node {

inline constexpr size_t kChallengeSize = 32;
using AuthTag = crypto::Digest32;

// HMAC-SHA256 keyed with key over challenge || first || second, the peer
// IDs in their raw multihash form, initiator first.
AuthTag authTag(base::ByteView key, base::ByteView challenge, const p2p::PeerId& first, const p2p::PeerId& second);

// True only when the tag matched and the verdict 1 went out. Never explains
// a refusal: a wrong tag gets 0, any other failure no verdict at all.
asio::awaitable<bool> authResponder(p2p::Stream& stream, base::ByteView key);

// No error means the responder accepted.
asio::awaitable<base::Error> authInitiator(p2p::Stream& stream, base::ByteView key);

}  // namespace torv::node
