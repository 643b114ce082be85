// State files and the reach record: JSON that may have been edited by hand
// or, for the reach record, written by anyone holding the secret.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config.h"
#include "network/reach.h"
#include "refs/refs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto c = torv::config::Decode(text); c.ok()) (void)torv::config::Encode(*c);
  if (auto r = torv::refs::Decode(text); r.ok()) (void)torv::refs::Encode(*r);
  if (auto info = torv::network::DecodeReachInfo(text); info.ok()) (void)torv::network::EncodeReachInfo(*info);
  return 0;
}
