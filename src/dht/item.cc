/*
 * Implements the BEP 44 mutable-item helpers: a target from hashing key and salt, the exact byte
 * string a signature covers, signing and verifying it, and wrapping or unwrapping a value as a
 * bencoded byte string. OpenItem chains VerifyItem and then decodeBencodeString, so a value is
 * unwrapped only after its signature over the raw bencoded form checks out. CheckPublishable
 * checks key sizes and the size limits without building the value. The functions keep no state.
 */
#include "dht/item.h"

#include <optional>
#include <string>

#include "base/quote.h"
#include "crypto/crypto.h"

namespace torv::dht {
namespace {

void Append(base::Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
void Append(base::Bytes& out, base::ByteView b) { out.insert(out.end(), b.begin(), b.end()); }

// A decimal integer with an optional sign and any leading zeros, as
// strconv-style parsers read it; nullopt when it is not one or overflows.
std::optional<int64_t> ParseDecimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  // A negative value may reach 2^63, because the magnitude of INT64_MIN is one more than
  // INT64_MAX.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // The check runs before multiplying: n * 10 + digit fits under limit exactly when n <= (limit
    // - digit) / 10. A 20-digit prefix such as "99999999999999999999" fails here.
    if (n > (limit - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  // A magnitude of 2^63 cannot be negated as int64_t, so it maps straight to INT64_MIN.
  if (negative) return n == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

}  // namespace

Target TargetOf(base::ByteView public_key, base::ByteView salt) {
  base::Bytes data(public_key.begin(), public_key.end());
  Append(data, salt);
  return crypto::Sha1(data);
}

base::Bytes EncodeBencodeString(base::ByteView payload) {
  base::Bytes out;
  // The 8 spare bytes cover the decimal length and the colon for lengths of up to 7 digits. Longer
  // lengths only cost a reallocation.
  out.reserve(payload.size() + 8);
  Append(out, std::to_string(payload.size()) + ":");
  Append(out, payload);
  return out;
}

base::Result<base::Bytes> decodeBencodeString(base::ByteView raw) {
  const std::string_view text = base::AsChars(raw);
  // The first colon ends the prefix, so colons inside the payload, as in "3:a:c", stay in the
  // payload.
  const size_t colon = text.find(':');
  // A colon at 0 rejects ":abc". Empty input, "abc" and "i5e" have no colon at all.
  if (colon == std::string_view::npos || colon == 0) {
    return base::Error::New("not a bencode string: no length prefix");
  }
  const std::string_view prefix = text.substr(0, colon);
  const auto declared = ParseDecimal(prefix);
  // This accepts "+3", "003" and "-0", which parses to 0. It refuses "-1", a bare "+", non-digits
  // and overflow.
  if (!declared || *declared < 0) {
    return base::Error::New("not a bencode string: bad length prefix " + base::Quote(prefix));
  }
  // The colon lies inside raw here, so this cannot underflow. For "5:abc" it gives 3.
  const size_t actual = raw.size() - colon - 1;
  // The declared length must match the remaining bytes exactly, so trailing bytes are an error
  // rather than being ignored.
  if (static_cast<uint64_t>(*declared) != actual) {
    return base::Error::New("bencode string length " + std::to_string(*declared) + " does not match payload " +
                            std::to_string(actual));
  }
  return base::Bytes(raw.begin() + static_cast<ptrdiff_t>(colon) + 1, raw.end());
}

base::Bytes SignedMessage(base::ByteView salt, int64_t seq, base::ByteView raw_value) {
  base::Bytes msg;
  msg.reserve(salt.size() + raw_value.size() + 40);
  // An empty salt is left out entirely, not encoded as "0:".
  if (!salt.empty()) {
    Append(msg, "4:salt");
    Append(msg, EncodeBencodeString(salt));
  }
  // The keys follow bencoded dictionary order: salt, seq, v. Salt "foobar" and seq 1 give
  // "4:salt6:foobar3:seqi1e1:v" followed by raw_value, which is appended unchanged because it is
  // already bencoded.
  Append(msg, "3:seqi" + std::to_string(seq) + "e1:v");
  Append(msg, raw_value);
  return msg;
}

base::Result<Signature> SignItem(base::ByteView private_key, base::ByteView salt, int64_t seq,
                                 base::ByteView raw_value) {
  return crypto::Ed25519Sign(private_key, SignedMessage(salt, seq, raw_value));
}

bool VerifyItem(base::ByteView public_key, base::ByteView salt, int64_t seq, base::ByteView raw_value,
                base::ByteView signature) {
  // A key or signature of the wrong length returns false here, before Ed25519Verify is reached.
  if (public_key.size() != kPublicKeySize || signature.size() != kSignatureSize) return false;
  return crypto::Ed25519Verify(public_key, SignedMessage(salt, seq, raw_value), signature);
}

base::Result<base::Bytes> OpenItem(const Item& item, base::ByteView public_key, base::ByteView salt) {
  if (!VerifyItem(public_key, salt, item.seq, item.raw_value, item.signature)) {
    return base::Error::New("bep44 signature verification failed");
  }
  // Decoding runs only after the signature passed. A validly signed non-string such as "i5e" fails
  // at this step.
  auto payload = decodeBencodeString(item.raw_value);
  if (!payload.ok()) return base::Error::Wrap("decode record value", payload.error());
  return payload;
}

base::Error CheckPublishable(base::ByteView public_key, base::ByteView private_key, base::ByteView salt,
                             size_t value_size) {
  if (public_key.size() != kPublicKeySize) {
    return base::Error::New("public key is " + std::to_string(public_key.size()) + " bytes, want " +
                            std::to_string(kPublicKeySize));
  }
  if (private_key.size() != kPrivateKeySize) {
    return base::Error::New("private key is " + std::to_string(private_key.size()) + " bytes, want " +
                            std::to_string(kPrivateKeySize));
  }
  if (salt.size() > kMaxSaltSize) {
    return base::Error::New("salt of " + std::to_string(salt.size()) + " bytes is over the limit of " +
                            std::to_string(kMaxSaltSize));
  }
  // The bencoded size is computed without building it: the decimal digits of the length, one
  // colon, then the payload. For 996 bytes that is 3 + 1 + 996 = 1000, which equals the limit and
  // passes.
  const size_t bencoded = std::to_string(value_size).size() + 1 + value_size;
  if (bencoded > kMaxValueSize) {
    return base::Error::New("value of " + std::to_string(bencoded) + " bytes bencoded is over the limit of " +
                            std::to_string(kMaxValueSize) + " that storing nodes accept");
  }
  return {};
}

}  // namespace torv::dht
