/*
 * Turns a network secret into keys. NormalizeSecret folds spacing and case, the normalised text
 * must decode as a BIP39 mnemonic, and its seed is fed to HKDF-SHA256 with a fixed label,
 * optionally joined to a node name, as info. Each public derivation goes through deriveKey and
 * adds its own error prefix, except AuthKey. RendezvousSalt is the one derivation that does not
 * use the secret.
 */
#include "network/secret.h"

#include <locale.h>
#include <wctype.h>

#include "base/quote.h"
#include "crypto/crypto.h"
#include "network/bip39.h"
#include "network/labels.h"

namespace torv::network {
namespace {

// White space as Unicode defines it.
bool IsSpace(int32_t c) {
  // Besides the listed code points, the default branch also accepts the range U+2000 to U+200A.
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Unicode simple lower-case mapping, from the C library's UTF-8 locale.
int32_t ToLower(int32_t c) {
  // ASCII is handled without the locale.
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  // The locale is created once, on the first non-ASCII call; if that fails, non-ASCII code points
  // are returned unchanged.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (!utf8) return c;
  return static_cast<int32_t>(towlower_l(static_cast<wint_t>(c), utf8));
}

// The result is label, a zero byte, then name; the zero byte marks where the zero-free label ends,
// so a name's bytes cannot blend into the label.
base::Bytes Concat(std::string_view label, std::string_view name) {
  base::Bytes info = base::ToBytes(label);
  info.push_back(0);
  info.insert(info.end(), name.begin(), name.end());
  return info;
}

}  // namespace

base::Result<std::string> NewSecret() {
  // 16 bytes is 128 bits, which EncodeMnemonic turns into 12 words.
  auto entropy = crypto::RandomBytes(16);
  if (!entropy.ok()) return base::Error::Wrap("generate entropy", entropy.error());
  auto words = bip39::EncodeMnemonic(*entropy);
  if (!words.ok()) return base::Error::Wrap("encode mnemonic", words.error());
  return words;
}

std::string NormalizeSecret(std::string_view text) {
  std::string out;
  // A whitespace run only sets this flag. It becomes one space only before the next kept
  // character, and only once something has been written, so leading and trailing runs vanish and
  // "a \t b" becomes "a b".
  bool pending_space = false;
  while (!text.empty()) {
    const base::Rune r = base::DecodeRune(text);
    if (r.code < 0) {  // not UTF-8: kept as it is, and never a valid word
      if (pending_space && !out.empty()) out += ' ';
      pending_space = false;
      // One undecodable byte is copied as it is, and decoding resumes at the following byte.
      out += text[0];
      text.remove_prefix(1);
      continue;
    }
    text.remove_prefix(r.size);
    if (IsSpace(r.code)) {
      pending_space = true;
      continue;
    }
    if (pending_space && !out.empty()) out += ' ';
    pending_space = false;
    // Case is mapped one code point at a time, so, for example, the Kelvin sign becomes "k".
    base::AppendRune(out, ToLower(r.code));
  }
  return out;
}

// The text is normalised first, so case and spacing do not affect validity.
bool ValidSecret(std::string_view text) { return bip39::DecodeMnemonic(NormalizeSecret(text)).ok(); }

base::Result<base::Bytes> seedOf(std::string_view normalized) { return bip39::Seed(normalized, ""); }

base::Result<base::Bytes> deriveKey(std::string_view secret, base::ByteView label, size_t length) {
  const std::string normalized = NormalizeSecret(secret);
  // Validating here gives every derivation the same error for a bad secret, before any hashing is
  // done.
  if (!bip39::DecodeMnemonic(normalized).ok()) {
    return base::Error::New("invalid network secret: not a BIP39 mnemonic");
  }
  // The seed comes from the normalised text, so every spelling that normalises alike yields the
  // same seed; HKDF then uses an empty salt and the label as info, giving a separate key per
  // label.
  auto seed = seedOf(normalized);
  if (!seed.ok()) return seed.error();
  return crypto::HkdfSha256(*seed, {}, label, length);
}

base::Result<p2p::PrivateKey> DeriveIdentity(std::string_view secret, std::string_view node_name) {
  // The name goes into the info unnormalised, so "laptop" and "Laptop" get different identities.
  if (node_name.empty()) return base::Error::New("node name must not be empty");
  auto seed = deriveKey(secret, Concat(kIdentityLabel, node_name), 32);
  if (!seed.ok()) return base::Error::Wrap("derive identity key", seed.error());
  auto key = p2p::PrivateKey::FromEd25519Seed(*seed);
  if (!key.ok()) return base::Error::Wrap("wrap identity key", key.error());
  return key;
}

base::Result<p2p::PeerId> PeerID(const p2p::PrivateKey& key) { return p2p::PeerId::FromPublicKey(key.Public()); }

base::Result<RendezvousKeys> RendezvousSigningKey(std::string_view secret) {
  auto seed = deriveKey(secret, base::AsBytes(kRendezvousSigningLabel), 32);
  if (!seed.ok()) return base::Error::Wrap("derive rendezvous signing key", seed.error());
  auto pair = crypto::Ed25519FromSeed(*seed);
  if (!pair.ok()) return base::Error::Wrap("derive rendezvous signing key", pair.error());
  return RendezvousKeys{pair->public_key, pair->private_key};
}

std::array<uint8_t, 32> RendezvousSalt(std::string_view node_name) {
  // This hashes only the label and the name, with no secret, so anyone who knows a node's name can
  // compute its salt.
  return crypto::Sha256(Concat(kRendezvousSaltLabel, node_name));
}

base::Result<std::string> LANTag(std::string_view secret) {
  auto tag = deriveKey(secret, base::AsBytes(kLANLabel), 8);
  if (!tag.ok()) return base::Error::Wrap("derive LAN tag", tag.error());
  // 8 bytes become 16 hex digits, so the tag is always 22 characters long.
  return "_" + base::HexEncode(*tag) + "._udp";
}

base::Result<base::Bytes> AuthKey(std::string_view secret) {
  // Unlike the other derivations, this returns deriveKey's error without adding a prefix.
  return deriveKey(secret, base::AsBytes(kAuthLabel), 32);
}

}  // namespace torv::network
