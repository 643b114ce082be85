// The network secret and every key derived from it. All derivations are
// pure: the same secret (in any spelling that normalises alike) and the same
// name give the same keys on every machine.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "p2p/keys.h"

namespace torv::network {

// A fresh secret: 12 English BIP39 words from 128 random bits.
base::Result<std::string> NewSecret();

// Lower-cases (Unicode simple case mapping) and joins the words, split at
// runs of Unicode white space, with single spaces.
std::string NormalizeSecret(std::string_view text);

// Whether the normalised text is a BIP39 mnemonic of a standard length.
bool ValidSecret(std::string_view text);

// The BIP39 seed (empty passphrase) of a normalised secret.
base::Result<base::Bytes> seedOf(std::string_view normalized);

// HKDF-SHA256 over the secret's seed with the label as info. Fails with
// "invalid network secret: not a BIP39 mnemonic" for an invalid secret.
base::Result<base::Bytes> deriveKey(std::string_view secret, base::ByteView label, size_t length);

// This node's libp2p identity in the network, from the secret and its name.
base::Result<p2p::PrivateKey> DeriveIdentity(std::string_view secret, std::string_view node_name);

base::Result<p2p::PeerId> PeerID(const p2p::PrivateKey& key);

// The key pair every member uses to sign and verify rendezvous records.
struct RendezvousKeys {
  std::array<uint8_t, 32> public_key;
  std::array<uint8_t, 64> private_key;  // seed followed by public key
};
base::Result<RendezvousKeys> RendezvousSigningKey(std::string_view secret);

// The salt of a node's rendezvous record; depends on the name only.
std::array<uint8_t, 32> RendezvousSalt(std::string_view node_name);

// The mDNS service name of the network: "_" + 16 hex digits + "._udp".
base::Result<std::string> LANTag(std::string_view secret);

// The key of the membership handshake.
base::Result<base::Bytes> AuthKey(std::string_view secret);

}  // namespace torv::network
