// The cryptographic primitives this program uses, all from OpenSSL: hashes,
// HMAC, HKDF, PBKDF2, AES-256-GCM, Ed25519 and the system's secure random
// source. Nothing here is written by hand.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "base/bytes.h"
#include "base/result.h"

namespace crypto {

using base::Bytes;
using base::ByteView;
using Digest32 = std::array<uint8_t, 32>;

// Fills out from the operating system's secure random source.
base::Error RandomFill(std::span<uint8_t> out);
base::Result<Bytes> RandomBytes(size_t n);

Digest32 Sha256(ByteView data);
std::array<uint8_t, 20> Sha1(ByteView data);
Digest32 HmacSha256(ByteView key, ByteView data);

// HKDF (RFC 5869) with SHA-256; an empty salt means HashLen zero bytes.
base::Result<Bytes> HkdfSha256(ByteView ikm, ByteView salt, ByteView info, size_t length);

base::Result<Bytes> Pbkdf2HmacSha512(ByteView password, ByteView salt, int iterations, size_t length);

// AES-256-GCM with 12-byte nonces and 16-byte tags.
inline constexpr size_t kGcmNonceSize = 12;
inline constexpr size_t kGcmTagSize = 16;
class Aes256Gcm {
 public:
  static base::Result<Aes256Gcm> New(ByteView key);
  // ciphertext || tag
  base::Result<Bytes> Seal(ByteView nonce, ByteView plaintext, ByteView aad = {}) const;
  // Fails without revealing anything when authentication fails.
  base::Result<Bytes> Open(ByteView nonce, ByteView sealed, ByteView aad = {}) const;

 private:
  explicit Aes256Gcm(ByteView key) : key_(key.begin(), key.end()) {}
  Bytes key_;
};

// Ed25519 (RFC 8032). A private key is the 32-byte seed followed by the
// 32-byte public key.
inline constexpr size_t kEd25519SeedSize = 32;
inline constexpr size_t kEd25519PublicSize = 32;
inline constexpr size_t kEd25519PrivateSize = 64;
inline constexpr size_t kEd25519SignatureSize = 64;

struct Ed25519KeyPair {
  std::array<uint8_t, kEd25519PublicSize> public_key;
  std::array<uint8_t, kEd25519PrivateSize> private_key;
};

base::Result<Ed25519KeyPair> Ed25519FromSeed(ByteView seed);
base::Result<Ed25519KeyPair> Ed25519Generate();
base::Result<std::array<uint8_t, kEd25519SignatureSize>> Ed25519Sign(ByteView private_key, ByteView message);
bool Ed25519Verify(ByteView public_key, ByteView message, ByteView signature);

// X25519 (RFC 7748).
struct X25519KeyPair {
  std::array<uint8_t, 32> public_key;
  std::array<uint8_t, 32> private_key;
};
base::Result<X25519KeyPair> X25519Generate();
base::Result<X25519KeyPair> X25519FromPrivate(ByteView private_key);
// The shared secret; fails for a low-order peer key (an all-zero result).
base::Result<std::array<uint8_t, 32>> X25519(ByteView private_key, ByteView peer_public_key);

// ChaCha20-Poly1305 (RFC 8439) with one key and many nonces. Keeps its
// OpenSSL context between messages; not thread-safe.
class ChaChaPoly {
 public:
  static constexpr size_t kTagSize = 16;
  static base::Result<ChaChaPoly> New(ByteView key);
  ChaChaPoly(ChaChaPoly&&) noexcept;
  ChaChaPoly& operator=(ChaChaPoly&&) noexcept;
  ~ChaChaPoly();

  // Writes plaintext.size() + kTagSize bytes to out (which may be plaintext).
  base::Error Seal(ByteView nonce, ByteView aad, ByteView plaintext, uint8_t* out);
  // The same for the concatenation of pieces, which out must not overlap.
  base::Error SealV(ByteView nonce, std::span<const ByteView> pieces, uint8_t* out);
  // Writes sealed.size() - kTagSize bytes to out (which may be sealed).
  base::Error Open(ByteView nonce, ByteView aad, ByteView sealed, uint8_t* out);

 private:
  struct Ctx;
  explicit ChaChaPoly(std::unique_ptr<Ctx> ctx);
  std::unique_ptr<Ctx> ctx_;
};

}  // namespace crypto
