// Secrets as users type or pipe them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "network/bip39.h"
#include "network/secret.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string normalized = torv::network::NormalizeSecret({reinterpret_cast<const char*>(data), size});
  // Any mnemonic that decodes after normalization must encode back to exactly the normalized text,
  // or the fuzzer traps.
  if (auto entropy = torv::network::bip39::DecodeMnemonic(normalized); entropy.ok()) {
    auto again = torv::network::bip39::EncodeMnemonic(*entropy);
    if (!again.ok() || *again != normalized) __builtin_trap();
  }
  return 0;
}
