// The reach record: where a member can be introduced, sealed so that only
// members of its network can read or forge it.
#pragma once

#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "crypto/crypto.h"

namespace torv::network {

struct ReachInfo {
  // Switchboard multiaddrs, in published order; empty for the withdrawal
  // record, which is written with the list as null.
  std::vector<std::string> Switchboards;
};

// Compact JSON: {"switchboards":[...]} or {"switchboards":null}.
std::string EncodeReachInfo(const ReachInfo& info);
// Unknown keys are ignored; a missing or null list gives an empty one.
base::Result<ReachInfo> DecodeReachInfo(std::string_view json);

// The AES-256-GCM cipher keyed with the network's reach-value key.
base::Result<crypto::Aes256Gcm> reachValueAEAD(std::string_view secret);

// nonce (12 bytes) || ciphertext || tag (16 bytes)
base::Result<base::Bytes> SealReachInfo(std::string_view secret, base::ByteView plaintext);
base::Result<base::Bytes> OpenReachInfo(std::string_view secret, base::ByteView sealed);

}  // namespace torv::network
