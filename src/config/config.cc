/*
 * Keeps this machine's network memberships as JSON text in one file in a directory, and edits them
 * by label. Writers go through Update or Save: they create the directory with mode 0700, take the
 * lock file beside the config file, then write the whole encoded text with WriteFileAtomic at mode
 * 0600. Load reads without the lock and treats a missing file as an empty configuration. Decode
 * keeps struct defaults for absent or null fields but rejects wrongly typed ones. Encode's output
 * decodes back to the same text.
 */
#include "config/config.h"

#include <cerrno>

#include "base/fs.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/quote.h"
#include "fsutil/fsutil.h"

namespace torv::config {
namespace {

// Creates dir and any missing parents with mode 0700; both locking and writing call it first, so a
// fresh path works for either. A path under a regular file fails with the mkdir error wrapped.
base::Error CreateDir(const std::string& dir) {
  if (base::Error err = base::MkdirAll(dir, 0700)) return base::Error::Wrap("create config dir " + dir, err);
  return {};
}

// The lock file sits next to networks.json, so the directory must exist before LockFile runs.
// Update and Save keep the returned value in a local for the rest of their work.
base::Result<fsutil::FileLock> LockConfig(const std::string& dir) {
  if (base::Error err = CreateDir(dir)) return err;
  auto lock = fsutil::LockFile(base::JoinPath(dir, std::string(kFileName) + ".lock"));
  if (!lock.ok()) return base::Error::Wrap("lock config", lock.error());
  return lock;
}

// Takes no lock itself. It must only run while the caller holds LockConfig's result, or two
// writers could each save a configuration that misses the other's change.
base::Error SaveUnlocked(const Config& config, const std::string& dir) {
  if (base::Error err = CreateDir(dir)) return err;
  if (base::Error err = fsutil::WriteFileAtomic(base::JoinPath(dir, kFileName), Encode(config), 0600)) {
    return base::Error::Wrap("write config", err);
  }
  return {};
}

// Reads an optional field: absent and null leave the target as it is.
base::Error ReadString(const base::Json& obj, std::string_view key, std::string* out) {
  const base::Json* v = base::FindKey(obj, key);
  if (!v || v->is_null()) return {};
  // A wrongly typed value fails the whole decode rather than being skipped; the error names the
  // key.
  if (!v->is_string()) return base::TypeError(key, "a string", *v);
  *out = v->get<std::string>();
  return {};
}

base::Error ReadBool(const base::Json& obj, std::string_view key, bool* out) {
  const base::Json* v = base::FindKey(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_boolean()) return base::TypeError(key, "a boolean", *v);
  *out = v->get<bool>();
  return {};
}

// The output is cleared only once the key holds an array, so a present empty array empties it. A
// non-string element returns an error with the earlier elements already appended.
base::Error ReadStrings(const base::Json& obj, std::string_view key, std::vector<std::string>* out) {
  const base::Json* v = base::FindKey(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_array()) return base::TypeError(key, "a list", *v);
  out->clear();
  for (const auto& item : *v) {
    if (!item.is_string()) return base::TypeError(key, "strings", item);
    out->push_back(item.get<std::string>());
  }
  return {};
}

// All six readers run before any error is checked, because the braced list evaluates every call
// first; the first failure in field order is returned. Missing fields keep Network's defaults.
base::Result<Network> DecodeNetwork(const base::Json& obj) {
  if (!obj.is_object()) return base::TypeError("networks", "objects", obj);
  Network n;
  for (base::Error err : {ReadString(obj, "label", &n.Label), ReadString(obj, "name", &n.Name),
                          ReadString(obj, "secret", &n.Secret), ReadBool(obj, "lan", &n.LAN),
                          ReadBool(obj, "dht_published", &n.DHTPublished),
                          ReadStrings(obj, "switchboards", &n.Switchboards)}) {
    if (err) return err;
  }
  return n;
}

}  // namespace

// Labels compare exactly, so "A" does not find "a". Add keeps labels unique, but Decode does not
// check this, so with duplicates in the file this returns the earliest.
Network* Config::Find(std::string_view label) {
  for (Network& n : Networks) {
    if (n.Label == label) return &n;
  }
  return nullptr;
}

// Reuses the non-const scan; the cast only reads, and the result goes back out as const.
const Network* Config::Find(std::string_view label) const { return const_cast<Config*>(this)->Find(label); }

// A duplicate label returns an error and leaves Networks unchanged; otherwise the network is
// appended, so file order is insertion order.
base::Error Config::Add(Network n) {
  if (Find(n.Label)) return base::Error::New("a network labeled " + base::Quote(n.Label) + " already exists");
  Networks.push_back(std::move(n));
  return {};
}

void Config::SetDHTPublished(std::string_view label, bool published) {
  if (Network* n = Find(label)) n->DHTPublished = published;
}

void Config::SetSwitchboards(std::string_view label, std::vector<std::string> switchboards) {
  if (Network* n = Find(label)) n->Switchboards = std::move(switchboards);
}

// Holds the lock while writing but does not reload, so it overwrites whatever another writer saved
// since this Config was read; Update is the read-modify-write form.
base::Error Config::Save(const std::string& dir) const {
  auto lock = LockConfig(dir);
  if (!lock.ok()) return lock.error();
  return SaveUnlocked(*this, dir);
}

std::string Encode(const Config& config) {
  base::JsonWriter w(base::JsonWriter::FileStyle());
  w.BeginObject().Key("networks");
  if (config.Networks.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const Network& n : config.Networks) {
      w.BeginObject();
      w.Key("label").String(n.Label).Key("name").String(n.Name).Key("secret").String(n.Secret);
      // lan is written even when false, unlike the two optional fields after it; an empty Default
      // is still written as "".
      w.Key("lan").Bool(n.LAN);
      if (n.DHTPublished) w.Key("dht_published").Bool(true);
      if (!n.Switchboards.empty()) {
        w.Key("switchboards").BeginArray();
        for (const std::string& s : n.Switchboards) w.String(s);
        w.EndArray();
      }
      w.EndObject();
    }
    w.EndArray();
  }
  w.Key("default").String(config.Default).EndObject();
  std::string out = w.Take();
  out += '\n';
  return out;
}

// A bare null document gives an empty Config, as a missing file does in Load. A non-object top
// level, a non-list networks, or any bad entry fails the whole decode and gives no partial result.
base::Result<Config> Decode(std::string_view text) {
  auto doc = base::ParseJson(text);
  if (!doc.ok()) return doc.error();
  if (doc->is_null()) return Config{};
  if (!doc->is_object()) return base::TypeError("config", "an object", *doc);
  Config config;
  if (const base::Json* list = base::FindKey(*doc, "networks"); list && !list->is_null()) {
    if (!list->is_array()) return base::TypeError("networks", "a list", *list);
    for (const auto& item : *list) {
      auto n = DecodeNetwork(item);
      if (!n.ok()) return n.error();
      config.Networks.push_back(std::move(*n));
    }
  }
  if (base::Error err = ReadString(*doc, "default", &config.Default)) return err;
  return config;
}

// Only ENOENT counts as an empty configuration; any other read error is wrapped, and a parse error
// also names the file's path.
base::Result<Config> Load(const std::string& dir) {
  const std::string path = base::JoinPath(dir, kFileName);
  auto text = base::ReadFile(path);
  if (!text.ok()) {
    if (text.error().Errno() == ENOENT) return Config{};
    return base::Error::Wrap("read config", text.error());
  }
  auto config = Decode(*text);
  if (!config.ok()) return base::Error::Wrap("parse config " + path, config.error());
  return config;
}

// The lock is taken before loading, so concurrent Update calls, even from other processes, each
// see the previous one's saved result. A load failure such as a broken file returns before change
// runs, leaving the file as it was; the lock stays held through the save.
base::Error Update(const std::string& dir, const std::function<base::Error(Config&)>& change) {
  auto lock = LockConfig(dir);
  if (!lock.ok()) return lock.error();
  auto config = Load(dir);
  if (!config.ok()) return config.error();
  if (base::Error err = change(*config)) return err;
  return SaveUnlocked(*config, dir);
}

}  // namespace torv::config
