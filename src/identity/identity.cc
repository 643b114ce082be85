/*
 * Loads the switchboard's key file or creates one. It reads once without a lock, then again under
 * a lock file, so that processes starting together end up sharing one key.
 */
#include "identity/identity.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "base/fs.h"
#include "fsutil/fsutil.h"

namespace torv::identity {
namespace {

// The stored key; nullopt when the file does not exist.
base::Result<std::optional<p2p::PrivateKey>> Load(const std::string& path) {
  // Reads at most 64 KiB; a missing file is the only read error turned into "no key".
  auto data = base::ReadFile(path, 64 * 1024);
  if (!data.ok()) {
    if (data.error().Errno() == ENOENT) return std::optional<p2p::PrivateKey>();
    return base::Error::Wrap("read identity " + path, data.error());
  }
  auto encoded = p2p::DecodePrivateKey(base::AsBytes(*data));
  if (!encoded.ok()) return base::Error::Wrap("parse identity " + path, encoded.error());
  // The type is checked on the decoded form first, so a valid key of another type gets its own
  // message instead of a parse error.
  if (encoded->type != static_cast<int>(p2p::KeyType::kEd25519)) {
    return base::Error::New("identity " + path + ": expected an ed25519 key, got " + p2p::KeyTypeName(encoded->type));
  }
  auto key = p2p::UnmarshalPrivateKey(base::AsBytes(*data));
  if (!key.ok()) return base::Error::Wrap("parse identity " + path, key.error());
  return std::optional<p2p::PrivateKey>(std::move(*key));
}

}  // namespace

base::Result<LoadedKey> LoadOrCreate(const std::string& path) {
  auto found = Load(path);
  if (!found.ok()) return found.error();
  if (*found) return LoadedKey{std::move(**found), false};

  const std::string dir = base::DirName(path);
  if (dir != ".") {
    struct stat st {};
    // Whether the directory existed is recorded before MkdirAll, so the parent is flushed only
    // when a new directory entry was made.
    const bool existed = ::stat(dir.c_str(), &st) == 0;
    if (base::Error err = base::MkdirAll(dir, 0700)) return base::Error::Wrap("create identity dir " + dir, err);
    if (!existed) (void)fsutil::fsyncDir(base::DirName(dir));
  }
  auto lock = fsutil::LockFile(path + ".lock");
  if (!lock.ok()) return base::Error::Wrap("lock identity " + path, lock.error());
  // Another process may have written the key between the first load and taking the lock, so the
  // file is read again under the lock.
  found = Load(path);
  if (!found.ok()) return found.error();
  if (*found) return LoadedKey{std::move(**found), false};

  auto key = p2p::PrivateKey::GenerateEd25519();
  if (!key.ok()) return base::Error::Wrap("generate identity", key.error());
  const base::Bytes encoded = key->Marshal();
  // The lock is held through the write and released by the FileLock destructor on return; the lock
  // file itself stays.
  if (base::Error err = fsutil::WriteFileAtomic(path, base::AsChars(encoded), 0600)) {
    return base::Error::Wrap("write identity " + path, err);
  }
  return LoadedKey{std::move(*key), true};
}

}  // namespace torv::identity
