// The switchboard's persistent key: a random Ed25519 key kept in a file so
// that its peer ID survives restarts. The only private key ever stored.
#pragma once

#include <string>

#include "base/result.h"
#include "p2p/keys.h"

namespace torv::identity {

struct LoadedKey {
  p2p::PrivateKey key;
  bool created;  // false when an existing file was loaded
};

// The key stored at path, or a new one created and stored there (0600, in
// the libp2p protobuf form). Safe against several processes starting at
// once. A file that cannot be read or parsed, or holds another key type, is
// an error and is never replaced.
base::Result<LoadedKey> LoadOrCreate(const std::string& path);

}  // namespace torv::identity
