/*
 * Wraps OpenSSL for random bytes, SHA-256, SHA-1, HMAC-SHA256, HKDF, PBKDF2, one-shot AES-256-GCM,
 * Ed25519 and X25519 keys, and ChaCha20-Poly1305 with contexts reused across calls. OpenSSL
 * objects are held in Owned pointers, so early returns free them. Failures become base::Error
 * through OpenSslError, which empties the error queue. Paths where failure is an expected answer,
 * such as authentication and signature checks, clear the queue themselves so that stale entries
 * cannot label a later error.
 */
#include "crypto/crypto.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

namespace crypto {
namespace {

// The newest OpenSSL error as an Error, clearing the queue.
base::Error OpenSslError(const char* what) {
  // ERR_get_error pops one code, and ERR_clear_error discards whatever remains. With an empty
  // queue the message is just the label in what.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string text = what;
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  return base::Error::New(text);
}

// Overload resolution picks the matching free function for each pointer type. EVP_PKEY_CTX has no
// overload here, so X25519 gives its context its own deleter.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
  void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

base::Result<Ed25519KeyPair> PairOf(EVP_PKEY* key) {
  Ed25519KeyPair pair;
  size_t seed_len = kEd25519SeedSize;
  size_t pub_len = kEd25519PublicSize;
  // The length checks make sure OpenSSL filled exactly the seed and public key sizes and not fewer
  // bytes.
  if (EVP_PKEY_get_raw_private_key(key, pair.private_key.data(), &seed_len) != 1 ||
      EVP_PKEY_get_raw_public_key(key, pair.public_key.data(), &pub_len) != 1 || seed_len != kEd25519SeedSize ||
      pub_len != kEd25519PublicSize) {
    return OpenSslError("ed25519 key");
  }
  // The 64-byte private key is the seed followed by the public key. For example, bytes 0 to 31
  // hold the seed and bytes 32 to 63 repeat public_key.
  std::copy(pair.public_key.begin(), pair.public_key.end(), pair.private_key.begin() + kEd25519SeedSize);
  return pair;
}

}  // namespace

base::Error RandomFill(std::span<uint8_t> out) {
  // An empty span returns success without calling RAND_bytes.
  if (out.empty()) return {};
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) return OpenSslError("random source");
  return {};
}

base::Result<Bytes> RandomBytes(size_t n) {
  Bytes out(n);
  if (base::Error err = RandomFill(out)) return err;
  return out;
}

Digest32 Sha256(ByteView data) {
  Digest32 out;
  SHA256(data.data(), data.size(), out.data());
  return out;
}

std::array<uint8_t, 20> Sha1(ByteView data) {
  std::array<uint8_t, 20> out;
  SHA1(data.data(), data.size(), out.data());
  return out;
}

Digest32 HmacSha256(ByteView key, ByteView data) {
  Digest32 out;
  unsigned len = 0;
  // When the key is empty its data pointer may be null, so a pointer to a static byte is passed
  // together with length 0. The output length is not checked; SHA-256 always yields 32 bytes.
  static const uint8_t kEmpty = 0;
  HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()), data.data(), data.size(),
       out.data(), &len);
  return out;
}

base::Result<Bytes> HkdfSha256(ByteView ikm, ByteView salt, ByteView info, size_t length) {
  // The KDF is fetched and a context created on every call; nothing is cached between calls.
  Owned<EVP_KDF> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return OpenSslError("hkdf");
  Owned<EVP_KDF_CTX> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return OpenSslError("hkdf");
  static const uint8_t kZeroSalt[32] = {};
  // A mutable array is used because OSSL_PARAM_construct_utf8_string takes a non-const char
  // pointer. Length 0 lets OpenSSL measure the string.
  char digest[] = "SHA256";
  // An empty salt is replaced by 32 zero bytes. The const_casts only satisfy the param
  // constructors' non-const signatures.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm.data()), ikm.size()),
      salt.empty() ? OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(kZeroSalt),
                                                       sizeof kZeroSalt)
                   : OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()),
                                                       salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  Bytes out(length);
  // length sets how many bytes are derived. For example, a request for 64 bytes yields a 64-byte
  // vector, or an error if OpenSSL rejects the length.
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return OpenSslError("hkdf");
  return out;
}

base::Result<Bytes> Pbkdf2HmacSha512(ByteView password, ByteView salt, int iterations, size_t length) {
  Bytes out(length);
  // Sizes and the output length are narrowed to int, as the OpenSSL signature requires.
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                        salt.data(), static_cast<int>(salt.size()), iterations, EVP_sha512(),
                        static_cast<int>(out.size()), out.data()) != 1) {
    return OpenSslError("pbkdf2");
  }
  return out;
}

base::Result<Aes256Gcm> Aes256Gcm::New(ByteView key) {
  // Only the key length is checked here; the nonce length is checked on each Seal and Open.
  if (key.size() != 32) return base::Error::New("aes-256-gcm: key must be 32 bytes");
  return Aes256Gcm(key);
}

base::Result<Bytes> Aes256Gcm::Seal(ByteView nonce, ByteView plaintext, ByteView aad) const {
  if (nonce.size() != kGcmNonceSize) return base::Error::New("aes-256-gcm: bad nonce length");
  Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The output is the ciphertext followed by the tag. For example, a 10-byte plaintext gives a
  // 26-byte result with the tag at offset 10, since GCM adds no padding.
  Bytes out(plaintext.size() + kGcmTagSize);
  // AAD is fed only when it is non-empty. Final writes no extra bytes for GCM, so the tag goes
  // straight after the ciphertext.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce.data()) != 1 ||
      (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, out.data() + plaintext.size()) != 1) {
    return OpenSslError("aes-256-gcm seal");
  }
  return out;
}

base::Result<Bytes> Aes256Gcm::Open(ByteView nonce, ByteView sealed, ByteView aad) const {
  if (nonce.size() != kGcmNonceSize) return base::Error::New("aes-256-gcm: bad nonce length");
  // Input too short to hold a tag gets the same message as a failed tag check.
  if (sealed.size() < kGcmTagSize) return base::Error::New("message authentication failed");
  const size_t n = sealed.size() - kGcmTagSize;
  Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  Bytes out(n);
  uint8_t tag[kGcmTagSize];
  // The trailing kGcmTagSize bytes are the tag, and the bytes before them are the ciphertext.
  std::copy(sealed.begin() + static_cast<ptrdiff_t>(n), sealed.end(), tag);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce.data()) != 1 ||
      (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(), static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag) != 1) {
    return OpenSslError("aes-256-gcm open");
  }
  // The tag is checked only in DecryptFinal. On mismatch the decrypted bytes in out are dropped,
  // and the queue is cleared so the failure reads only as an authentication error.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &len) != 1) {
    ERR_clear_error();
    return base::Error::New("message authentication failed");
  }
  return out;
}

base::Result<Ed25519KeyPair> Ed25519FromSeed(ByteView seed) {
  if (seed.size() != kEd25519SeedSize) return base::Error::New("ed25519: seed must be 32 bytes");
  Owned<EVP_PKEY> key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) return OpenSslError("ed25519 key");
  return PairOf(key.get());
}

base::Result<Ed25519KeyPair> Ed25519Generate() {
  // The seed is wiped after use whether or not deriving the pair succeeded.
  std::array<uint8_t, kEd25519SeedSize> seed;
  if (base::Error err = RandomFill(seed)) return err;
  auto pair = Ed25519FromSeed(seed);
  OPENSSL_cleanse(seed.data(), seed.size());
  return pair;
}

base::Result<std::array<uint8_t, kEd25519SignatureSize>> Ed25519Sign(ByteView private_key, ByteView message) {
  if (private_key.size() != kEd25519PrivateSize) return base::Error::New("ed25519: private key must be 64 bytes");
  // Only the first 32 bytes, the seed, build the signing key; the stored public half is not read.
  Owned<EVP_PKEY> key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, private_key.data(), kEd25519SeedSize));
  Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  std::array<uint8_t, kEd25519SignatureSize> sig;
  size_t sig_len = sig.size();
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &sig_len, message.data(), message.size()) != 1) {
    return OpenSslError("ed25519 sign");
  }
  return sig;
}

bool Ed25519Verify(ByteView public_key, ByteView message, ByteView signature) {
  if (public_key.size() != kEd25519PublicSize || signature.size() != kEd25519SignatureSize) return false;
  Owned<EVP_PKEY> key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  const bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
  // The queue is cleared on both outcomes because a rejected signature is a normal false result,
  // not an error to report later.
  ERR_clear_error();
  return ok;
}

base::Result<X25519KeyPair> X25519FromPrivate(ByteView private_key) {
  if (private_key.size() != 32) return base::Error::New("x25519: private key must be 32 bytes");
  Owned<EVP_PKEY> key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), 32));
  X25519KeyPair pair;
  size_t len = 32;
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), pair.public_key.data(), &len) != 1) {
    return OpenSslError("x25519 key");
  }
  // The private key is stored exactly as given, and the public key is derived from it by OpenSSL.
  std::copy(private_key.begin(), private_key.end(), pair.private_key.begin());
  return pair;
}

base::Result<X25519KeyPair> X25519Generate() {
  std::array<uint8_t, 32> secret;
  if (base::Error err = RandomFill(secret)) return err;
  auto pair = X25519FromPrivate(secret);
  OPENSSL_cleanse(secret.data(), secret.size());
  return pair;
}

base::Result<std::array<uint8_t, 32>> X25519(ByteView private_key, ByteView peer_public_key) {
  if (private_key.size() != 32 || peer_public_key.size() != 32) return base::Error::New("x25519: keys must be 32 bytes");
  Owned<EVP_PKEY> key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), 32));
  Owned<EVP_PKEY> peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public_key.data(), 32));
  if (!key || !peer) return OpenSslError("x25519");
  // EVP_PKEY_CTX is not covered by Free, so the context gets an explicit deleter.
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                  EVP_PKEY_CTX_free);
  std::array<uint8_t, 32> shared;
  size_t len = shared.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != 32) {
    return OpenSslError("x25519");  // OpenSSL refuses an all-zero shared secret
  }
  return shared;
}

// Holds one encryption context and one decryption context. New sets the key in both once, and each
// call then sets only the nonce.
struct ChaChaPoly::Ctx {
  EVP_CIPHER_CTX* enc = nullptr;
  EVP_CIPHER_CTX* dec = nullptr;
  ~Ctx() {
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
  }
};

// These members are defined here, where Ctx is a complete type, so the unique_ptr<Ctx> can be
// moved and destroyed.
ChaChaPoly::ChaChaPoly(std::unique_ptr<Ctx> ctx) : ctx_(std::move(ctx)) {}
ChaChaPoly::ChaChaPoly(ChaChaPoly&&) noexcept = default;
ChaChaPoly& ChaChaPoly::operator=(ChaChaPoly&&) noexcept = default;
ChaChaPoly::~ChaChaPoly() = default;

base::Result<ChaChaPoly> ChaChaPoly::New(ByteView key) {
  if (key.size() != 32) return base::Error::New("chacha20-poly1305: key must be 32 bytes");
  auto ctx = std::make_unique<Ctx>();
  ctx->enc = EVP_CIPHER_CTX_new();
  ctx->dec = EVP_CIPHER_CTX_new();
  // Passing a null nonce binds the cipher and key now and leaves the nonce for each later call.
  if (!ctx->enc || !ctx->dec ||
      EVP_EncryptInit_ex(ctx->enc, EVP_chacha20_poly1305(), nullptr, key.data(), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx->dec, EVP_chacha20_poly1305(), nullptr, key.data(), nullptr) != 1) {
    return OpenSslError("chacha20-poly1305");
  }
  return ChaChaPoly(std::move(ctx));
}

base::Error ChaChaPoly::Seal(ByteView nonce, ByteView aad, ByteView plaintext, uint8_t* out) {
  // out must hold plaintext.size() + kTagSize bytes. Passing null for the cipher and key re-arms
  // the existing context with only the new nonce.
  EVP_CIPHER_CTX* c = ctx_->enc;
  int len = 0;
  if (nonce.size() != 12 || EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, nonce.data()) != 1 ||
      (!aad.empty() && EVP_EncryptUpdate(c, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) ||
      EVP_EncryptUpdate(c, out, &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(c, out + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, kTagSize, out + plaintext.size()) != 1) {
    return OpenSslError("chacha20-poly1305 seal");
  }
  return {};
}

// All pieces are encrypted as one continuous plaintext with no AAD. For example, pieces of 3 and 5
// bytes fill out[0..8), and the tag starts at out[8].
base::Error ChaChaPoly::SealV(ByteView nonce, std::span<const ByteView> pieces, uint8_t* out) {
  EVP_CIPHER_CTX* c = ctx_->enc;
  int len = 0;
  if (nonce.size() != 12 || EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, nonce.data()) != 1) {
    return OpenSslError("chacha20-poly1305 seal");
  }
  size_t total = 0;
  for (const ByteView p : pieces) {
    if (EVP_EncryptUpdate(c, out + total, &len, p.data(), static_cast<int>(p.size())) != 1) {
      return OpenSslError("chacha20-poly1305 seal");
    }
    // total advances by what OpenSSL reports for each piece, so the next piece and the tag land
    // directly after the bytes already written.
    total += static_cast<size_t>(len);
  }
  if (EVP_EncryptFinal_ex(c, out + total, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, kTagSize, out + total) != 1) {
    return OpenSslError("chacha20-poly1305 seal");
  }
  return {};
}

// out must hold sealed.size() - kTagSize bytes. This uses the dec context, so opening does not
// disturb the enc context that Seal uses.
base::Error ChaChaPoly::Open(ByteView nonce, ByteView aad, ByteView sealed, uint8_t* out) {
  if (sealed.size() < kTagSize) return base::Error::New("message authentication failed");
  const size_t n = sealed.size() - kTagSize;
  uint8_t tag[kTagSize];
  std::copy(sealed.begin() + static_cast<ptrdiff_t>(n), sealed.end(), tag);
  EVP_CIPHER_CTX* c = ctx_->dec;
  int len = 0;
  if (nonce.size() != 12 || EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, nonce.data()) != 1 ||
      (!aad.empty() && EVP_DecryptUpdate(c, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) ||
      EVP_DecryptUpdate(c, out, &len, sealed.data(), static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) != 1) {
    return OpenSslError("chacha20-poly1305 open");
  }
  // A tag mismatch surfaces only here. out then holds unauthenticated bytes that the caller must
  // discard when an error is returned.
  if (EVP_DecryptFinal_ex(c, out + len, &len) != 1) {
    ERR_clear_error();
    return base::Error::New("message authentication failed");
  }
  return {};
}

}  // namespace crypto
