// Noise ("/noise"): the XX handshake with X25519, ChaCha20-Poly1305 and
// SHA-256, each side proving its libp2p identity by signing its Noise static
// key, then every message framed with a two-byte length.
#pragma once

#include "p2p/core/security.h"

namespace p2p::noise {

inline constexpr std::string_view kProtocolId = "/noise";
// The largest Noise message on the wire, and the plaintext it can carry.
inline constexpr size_t kMaxMessage = 65535;
inline constexpr size_t kMaxPlaintext = kMaxMessage - 16;

class Noise final : public SecurityProtocol {
 public:
  explicit Noise(PrivateKey identity) : identity_(std::move(identity)) {}
  std::string_view ProtocolId() const override { return kProtocolId; }
  asio::awaitable<base::Result<SecureSession>> Secure(std::unique_ptr<ByteStream> raw, bool initiator,
                                                      std::optional<PeerId> expected,
                                                      const std::vector<std::string>& muxers) override;

 private:
  PrivateKey identity_;
};

// The text signed by the identity key: this prefix and the static key.
inline constexpr std::string_view kSignaturePrefix = "noise-libp2p-static-key:";

}  // namespace p2p::noise
