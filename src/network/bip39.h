// BIP39 mnemonics with the English word list.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace torv::network::bip39 {

// The 2048 English words, in their standard (sorted) order.
const std::array<std::string_view, 2048>& EnglishWords();

// Words for 16, 20, 24, 28 or 32 bytes of entropy (12 to 24 words).
base::Result<std::string> EncodeMnemonic(base::ByteView entropy);

// The entropy of a mnemonic whose words are separated by single spaces:
// 12, 15, 18, 21 or 24 known words and a matching checksum.
base::Result<base::Bytes> DecodeMnemonic(std::string_view mnemonic);

// The 64-byte seed: PBKDF2-HMAC-SHA512, 2048 rounds, salt "mnemonic" + passphrase.
base::Result<base::Bytes> Seed(std::string_view mnemonic, std::string_view passphrase);

}  // namespace torv::network::bip39
