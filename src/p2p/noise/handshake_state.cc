/*
 * Runs the three-message XX handshake over a running hash h_ and chaining key ck_. Every key and
 * field sent is mixed into h_, and every X25519 result goes through Hkdf2 to advance ck_ and rekey
 * cipher_. Once step_ reaches 3, Split derives the two transport ciphers from ck_. WriteMessage
 * and ReadMessage must alternate, with the initiator writing messages 0 and 2 and the responder
 * writing message 1.
 */
#include "p2p/noise/handshake_state.h"

#include <cstring>

namespace p2p::noise {
namespace {

// Exactly 32 bytes, the SHA-256 output size, so it becomes the initial h_ as is, with no padding
// or hashing.
constexpr char kProtocolName[] = "Noise_XX_25519_ChaChaPoly_SHA256";
constexpr size_t kDhLen = 32;
constexpr size_t kTagLen = 16;

// HKDF as Noise defines it, with HMAC-SHA256: two 32-byte outputs.
std::pair<crypto::Digest32, crypto::Digest32> Hkdf2(ByteView chaining_key, ByteView ikm) {
  // temp = HMAC(ck, ikm); the first output is HMAC(temp, 0x01) and the second is HMAC(temp, out1
  // || 0x02), built in buf.
  const crypto::Digest32 temp = crypto::HmacSha256(chaining_key, ikm);
  const uint8_t one = 1;
  const crypto::Digest32 out1 = crypto::HmacSha256(temp, {&one, 1});
  uint8_t buf[33];
  std::memcpy(buf, out1.data(), 32);
  buf[32] = 2;
  return {out1, crypto::HmacSha256(temp, buf)};
}

}  // namespace

base::Result<CipherState> CipherState::New(ByteView key) {
  auto cipher = crypto::ChaChaPoly::New(key);
  if (!cipher.ok()) return cipher.error();
  CipherState c;
  c.cipher_.emplace(std::move(*cipher));
  return c;
}

// The nonce is 32 zero bits followed by the counter, little-endian.
static std::array<uint8_t, 12> NonceBytes(uint64_t n) {
  std::array<uint8_t, 12> nonce{};
  // Counter bytes go to positions 4..11, low byte first; e.g. n = 1 gives four zero bytes, then
  // 01, then seven zero bytes.
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(n >> (8 * i));
  return nonce;
}

base::Error CipherState::EncryptWithAd(ByteView ad, ByteView plaintext, uint8_t* out) {
  // The all-ones counter is never used as a nonce. Because n_ advances only after a successful
  // seal, a failed call does not use up a nonce.
  if (n_ == UINT64_MAX) return base::Error::New("noise: nonce exhausted");
  const auto nonce = NonceBytes(n_);
  if (base::Error err = cipher_->Seal(nonce, ad, plaintext, out)) return err;
  ++n_;
  return {};
}

base::Error CipherState::EncryptPieces(std::span<const ByteView> pieces, uint8_t* out) {
  if (n_ == UINT64_MAX) return base::Error::New("noise: nonce exhausted");
  const auto nonce = NonceBytes(n_);
  if (base::Error err = cipher_->SealV(nonce, pieces, out)) return err;
  ++n_;
  return {};
}

base::Error CipherState::DecryptWithAd(ByteView ad, ByteView ciphertext, uint8_t* out) {
  if (n_ == UINT64_MAX) return base::Error::New("noise: nonce exhausted");
  const auto nonce = NonceBytes(n_);
  if (base::Error err = cipher_->Open(nonce, ad, ciphertext, out)) return err;
  ++n_;
  return {};
}

base::Result<HandshakeState> HandshakeState::New(bool initiator, const crypto::X25519KeyPair& static_key,
                                                 ByteView prologue, std::optional<crypto::X25519KeyPair> ephemeral) {
  HandshakeState hs;
  hs.initiator_ = initiator;
  static_assert(sizeof kProtocolName - 1 == 32);
  std::memcpy(hs.h_.data(), kProtocolName, 32);
  // The chaining key starts equal to the initial hash. The prologue then goes into h_ only, so
  // both sides must pass the same prologue or the first sealed field fails to open.
  hs.ck_ = hs.h_;
  hs.MixHash(prologue);
  hs.s_ = static_key;
  if (ephemeral) {
    hs.e_ = *ephemeral;
    hs.fixed_e_ = true;
  }
  return hs;
}

void HandshakeState::MixHash(ByteView data) {
  Bytes buf(h_.begin(), h_.end());
  buf.insert(buf.end(), data.begin(), data.end());
  h_ = crypto::Sha256(buf);
}

base::Error HandshakeState::MixKey(ByteView ikm) {
  // The first Hkdf2 output replaces ck_, and the second keys a fresh cipher_ whose nonce starts
  // again at zero.
  auto [ck, key] = Hkdf2(ck_, ikm);
  ck_ = ck;
  auto cipher = CipherState::New(key);
  if (!cipher.ok()) return cipher.error();
  cipher_ = std::move(*cipher);
  return {};
}

base::Error HandshakeState::EncryptAndHash(ByteView plaintext, Bytes& out) {
  const size_t at = out.size();
  // Before the first key agreement (message 0's payload), the field goes out in the clear.
  // Afterwards it is sealed with the current h_ as associated data, adding 16 bytes.
  if (!cipher_.HasKey()) {
    out.insert(out.end(), plaintext.begin(), plaintext.end());
  } else {
    out.resize(at + plaintext.size() + kTagLen);
    if (base::Error err = cipher_.EncryptWithAd(h_, plaintext, out.data() + at)) return err;
  }
  // The bytes actually sent are hashed after sealing, so the associated data above is h_ as it was
  // before this field.
  MixHash(ByteView(out).subspan(at));
  return {};
}

base::Result<Bytes> HandshakeState::DecryptAndHash(ByteView ciphertext) {
  Bytes plain;
  if (!cipher_.HasKey()) {
    plain.assign(ciphertext.begin(), ciphertext.end());
  } else {
    if (ciphertext.size() < kTagLen) return base::Error::New("noise: message too short");
    plain.resize(ciphertext.size() - kTagLen);
    if (base::Error err = cipher_.DecryptWithAd(h_, ciphertext, plain.data())) {
      return base::Error::Wrap("noise: decrypt handshake message", err);
    }
  }
  // The ciphertext, not the plaintext, goes into h_, which matches EncryptAndHash on the sending
  // side.
  MixHash(ciphertext);
  return plain;
}

base::Error HandshakeState::Dh(const crypto::X25519KeyPair& local, ByteView remote) {
  auto shared = crypto::X25519(local.private_key, remote);
  if (!shared.ok()) return base::Error::Wrap("noise: key agreement", shared.error());
  return MixKey(*shared);
}

base::Result<Bytes> HandshakeState::WriteMessage(ByteView payload) {
  // The initiator writes on even steps and the responder on odd ones; e.g. a responder at step 1
  // gets (false) == false, so it may write.
  const bool our_turn = (step_ % 2 == 0) == initiator_;
  if (Finished() || !our_turn) return base::Error::New("noise: not our turn to write");
  Bytes out;
  base::Error err;
  switch (step_) {
    case 0:  // -> e
    case 1:  // <- e, ee, s, es
      if (!fixed_e_) {
        auto e = crypto::X25519Generate();
        if (!e.ok()) return e.error();
        e_ = *e;
      }
      out.insert(out.end(), e_.public_key.begin(), e_.public_key.end());
      MixHash(e_.public_key);
      // In message 1 the responder does ee, then sends its sealed static key, then does es as
      // DH(s, re).
      if (step_ == 1) {
        if ((err = Dh(e_, re_))) return err;
        if ((err = EncryptAndHash(s_.public_key, out))) return err;
        if ((err = Dh(s_, re_))) return err;
      }
      break;
    case 2:  // -> s, se
      // In message 2 the initiator's static key is sealed under the key from ee and es, then se is
      // done as DH(s, re).
      if ((err = EncryptAndHash(s_.public_key, out))) return err;
      if ((err = Dh(s_, re_))) return err;
      break;
  }
  if ((err = EncryptAndHash(payload, out))) return err;
  // step_ advances only after the payload is sealed. An earlier error returns first, though h_ and
  // ck_ may already have changed.
  ++step_;
  return out;
}

base::Result<Bytes> HandshakeState::ReadMessage(ByteView message) {
  const bool their_turn = (step_ % 2 == 0) != initiator_;
  if (Finished() || !their_turn) return base::Error::New("noise: not their turn to write");
  ByteView rest = message;
  base::Error err;
  auto take = [&rest](size_t n, std::array<uint8_t, 32>& into) {
    std::memcpy(into.data(), rest.data(), n);
    rest = rest.subspan(n);
  };
  // The other side's static key, sealed, and the key agreement with it.
  auto read_static = [&]() -> base::Error {
    if (rest.size() < kDhLen + kTagLen) return base::Error::New("noise: handshake message too short");
    auto rs = DecryptAndHash(rest.first(kDhLen + kTagLen));
    if (!rs.ok()) return rs.error();
    std::memcpy(rs_.data(), rs->data(), kDhLen);
    rest = rest.subspan(kDhLen + kTagLen);
    // For the initiator reading message 1 this is es, and for the responder reading message 2 it
    // is se; both are DH(e, rs).
    return Dh(e_, rs_);
  };
  switch (step_) {
    case 0:  // -> e
    case 1:  // <- e, ee, s, es
      if (rest.size() < kDhLen) return base::Error::New("noise: handshake message too short");
      take(kDhLen, re_);
      MixHash(re_);
      if (step_ == 1) {
        if ((err = Dh(e_, re_)) || (err = read_static())) return err;
      }
      break;
    case 2:  // -> s, se
      if ((err = read_static())) return err;
      break;
  }
  auto payload = DecryptAndHash(rest);
  if (!payload.ok()) return payload.error();
  ++step_;
  return payload;
}

base::Result<std::pair<CipherState, CipherState>> HandshakeState::Split() {
  if (!Finished()) return base::Error::New("noise: handshake not finished");
  auto [k1, k2] = Hkdf2(ck_, {});
  auto c1 = CipherState::New(k1);
  auto c2 = CipherState::New(k2);
  if (!c1.ok()) return c1.error();
  if (!c2.ok()) return c2.error();
  // The first output keys initiator-to-responder traffic, so the initiator gets (c1, c2) and the
  // responder (c2, c1), each as (send, receive).
  if (initiator_) return std::make_pair(std::move(*c1), std::move(*c2));
  return std::make_pair(std::move(*c2), std::move(*c1));
}

}  // namespace p2p::noise
