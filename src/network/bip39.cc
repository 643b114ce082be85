/*
 * Converts between entropy bytes and BIP39 word lists, and stretches a mnemonic into a seed.
 * EncodeMnemonic appends the leading bits of the entropy's SHA-256 to the entropy and reads the
 * result 11 bits at a time as word indexes. DecodeMnemonic turns the words back into indexes,
 * splits their bits into entropy and checksum, and recomputes the checksum to compare. Word lookup
 * is a binary search, so it depends on EnglishWords being sorted.
 */
#include "network/bip39.h"

#include <algorithm>

#include "crypto/crypto.h"

namespace torv::network::bip39 {
namespace {

// Returns -1 for any text that is not exactly a list word, which includes the empty string and
// capitalised words.
int IndexOf(std::string_view word) {
  const auto& words = EnglishWords();
  const auto it = std::lower_bound(words.begin(), words.end(), word);
  if (it == words.end() || *it != word) return -1;
  return static_cast<int>(it - words.begin());
}

// Bit i (from the most significant bit of byte 0) of data.
bool Bit(base::ByteView data, size_t i) { return (data[i / 8] >> (7 - i % 8)) & 1; }

}  // namespace

base::Result<std::string> EncodeMnemonic(base::ByteView entropy) {
  const size_t bits = entropy.size() * 8;
  // Only 16, 20, 24, 28 or 32 bytes pass this check.
  if (bits < 128 || bits > 256 || bits % 32 != 0) return base::Error::New("entropy must be 128 to 256 bits, in steps of 32");
  const auto checksum = crypto::Sha256(entropy);
  // One checksum bit is added per 32 entropy bits, so 128 bits become 132, which is exactly 12
  // words of 11 bits, and 256 bits become 264, which is 24 words.
  const size_t total = bits + bits / 32;
  std::string out;
  for (size_t word = 0; word < total / 11; ++word) {
    unsigned index = 0;
    for (size_t k = 0; k < 11; ++k) {
      const size_t i = word * 11 + k;
      // Bits past the entropy come from the hash, and there are never more than 8 of them.
      index = index << 1 | (i < bits ? Bit(entropy, i) : Bit(checksum, i - bits));
    }
    if (!out.empty()) out += ' ';
    out += EnglishWords()[index];
  }
  return out;
}

base::Result<base::Bytes> DecodeMnemonic(std::string_view mnemonic) {
  std::vector<int> indexes;
  // With `<=` and a split on single spaces, empty input, a leading or trailing space, or a doubled
  // space each produce an empty word, and IndexOf refuses it.
  for (size_t start = 0; start <= mnemonic.size();) {
    size_t end = mnemonic.find(' ', start);
    if (end == std::string_view::npos) end = mnemonic.size();
    const int index = IndexOf(mnemonic.substr(start, end - start));
    if (index < 0) return base::Error::New("word not in the list");
    indexes.push_back(index);
    // This rejects long input as soon as a 25th word is parsed, before the rest is scanned.
    if (indexes.size() > 24) return base::Error::New("too many words");
    start = end + 1;
  }
  const size_t n = indexes.size();
  if (n < 12 || n % 3 != 0) return base::Error::New("mnemonic must have 12, 15, 18, 21 or 24 words");
  const size_t total = n * 11;
  // Because total is bits + bits/32, the entropy is total*32/33 bits: for example, 12 words give
  // 132 total, 128 entropy bits and 4 checksum bits.
  const size_t bits = total * 32 / 33;
  base::Bytes entropy(bits / 8);
  unsigned checksum = 0;
  for (size_t i = 0; i < total; ++i) {
    const bool bit = (indexes[i / 11] >> (10 - i % 11)) & 1;
    if (i < bits) {
      if (bit) entropy[i / 8] = static_cast<uint8_t>(entropy[i / 8] | 1 << (7 - i % 8));
    } else {
      checksum = checksum << 1 | bit;
    }
  }
  const size_t checksum_bits = total - bits;
  // The comparison uses the top checksum_bits of the hash's first byte, shifting by 4 for 12 words
  // and by 0 for 24.
  if (checksum != static_cast<unsigned>(crypto::Sha256(entropy)[0] >> (8 - checksum_bits))) return base::Error::New("checksum mismatch");
  return entropy;
}

base::Result<base::Bytes> Seed(std::string_view mnemonic, std::string_view passphrase) {
  const std::string salt = "mnemonic" + std::string(passphrase);
  // The mnemonic bytes are hashed exactly as given; no normalisation happens here.
  return crypto::Pbkdf2HmacSha512(base::AsBytes(mnemonic), base::AsBytes(salt), 2048, 64);
}

}  // namespace torv::network::bip39
