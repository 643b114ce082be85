// The Noise_XX_25519_ChaChaPoly_SHA256 handshake as a pure state machine:
// messages in, messages out, no I/O. The libp2p layer on top adds the
// identity payloads and the framing.
#pragma once

#include <array>
#include <optional>

#include "base/bytes.h"
#include "base/result.h"
#include "crypto/crypto.h"

namespace p2p::noise {

using base::Bytes;
using base::ByteView;

// A cipher with its nonce counter, as Noise's CipherState.
class CipherState {
 public:
  CipherState() = default;
  static base::Result<CipherState> New(ByteView key);
  bool HasKey() const { return cipher_.has_value(); }
  // Ciphertext is plaintext.size() + 16 bytes, written to out (may alias).
  base::Error EncryptWithAd(ByteView ad, ByteView plaintext, uint8_t* out);
  base::Error DecryptWithAd(ByteView ad, ByteView ciphertext, uint8_t* out);
  // Encrypts the concatenation of pieces (no associated data) into out.
  base::Error EncryptPieces(std::span<const ByteView> pieces, uint8_t* out);
  uint64_t nonce() const { return n_; }

 private:
  std::optional<crypto::ChaChaPoly> cipher_;
  uint64_t n_ = 0;
};

class HandshakeState {
 public:
  // The static key pair; fixed ephemeral keys only for tests.
  static base::Result<HandshakeState> New(bool initiator, const crypto::X25519KeyPair& static_key,
                                          ByteView prologue = {},
                                          std::optional<crypto::X25519KeyPair> ephemeral = std::nullopt);

  // Produces the next message of our turn, carrying payload.
  base::Result<Bytes> WriteMessage(ByteView payload);
  // Consumes the next message of the other side's turn; returns its payload.
  base::Result<Bytes> ReadMessage(ByteView message);

  bool Finished() const { return step_ == 3; }
  // After the last message: the remote static key and the two ciphers
  // (ours for sending, ours for receiving).
  const std::array<uint8_t, 32>& RemoteStatic() const { return rs_; }
  base::Result<std::pair<CipherState, CipherState>> Split();
  const crypto::Digest32& HandshakeHash() const { return h_; }

 private:
  HandshakeState() = default;
  void MixHash(ByteView data);
  base::Error MixKey(ByteView ikm);
  base::Error EncryptAndHash(ByteView plaintext, Bytes& out);
  base::Result<Bytes> DecryptAndHash(ByteView ciphertext);
  base::Error Dh(const crypto::X25519KeyPair& local, ByteView remote);

  bool initiator_ = false;
  int step_ = 0;  // messages done: 0, 1, 2, 3
  crypto::Digest32 h_{};
  crypto::Digest32 ck_{};
  CipherState cipher_;
  crypto::X25519KeyPair s_{};
  crypto::X25519KeyPair e_{};
  bool fixed_e_ = false;
  std::array<uint8_t, 32> re_{};
  std::array<uint8_t, 32> rs_{};
};

}  // namespace p2p::noise
