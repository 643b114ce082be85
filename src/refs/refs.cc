/*
 * Keeps, per network label, a list of names in references.json. Add skips duplicates, Encode and
 * Decode convert to and from JSON, Load reads the file from a directory, and Save writes it
 * atomically. Record joins these under a lock file in the same directory: it creates the
 * directory, takes the lock, loads, adds, and saves only when the list grew. Save takes no lock
 * itself, so any caller of Save other than Record has to hold that lock.
 */
#include "refs/refs.h"

#include <algorithm>
#include <cerrno>

#include "base/fs.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "fsutil/fsutil.h"

namespace torv::refs {
namespace {

// Creates dir and any missing parents with requested mode 0700, and wraps a failure with the
// directory's path.
base::Error CreateDir(const std::string& dir) {
  if (base::Error err = base::MkdirAll(dir, 0700)) return base::Error::Wrap("create config dir " + dir, err);
  return {};
}

}  // namespace

void References::Add(const std::string& label, const std::string& name) {
  // operator[] creates an empty list for an unseen label, so the label exists before the name is
  // appended.
  auto& names = Networks[label];
  // A linear search keeps each name once in first-added order. The comparison is byte-exact, so
  // "Laptop" and "laptop" are two names.
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

base::Error References::Save(const std::string& dir) const {
  if (base::Error err = CreateDir(dir)) return err;
  // Mode 0600 keeps the file owner-only. Because the write is atomic, readers see either the old
  // content or the new content, never a mix.
  if (base::Error err = fsutil::WriteFileAtomic(base::JoinPath(dir, kFileName), Encode(*this), 0600)) {
    return base::Error::Wrap("write references", err);
  }
  return {};
}

std::string Encode(const References& refs) {
  base::JsonWriter w(base::JsonWriter::FileStyle());
  w.BeginObject().Key("networks").BeginObject();
  for (const auto& [label, names] : refs.Networks) {  // std::map: ascending byte order
    w.Key(label);
    // An empty list is written as null, not []. Decode turns null back into an empty list, so the
    // label survives a round trip.
    if (names.empty()) {
      w.Null();
      continue;
    }
    w.BeginArray();
    for (const std::string& n : names) w.String(n);
    w.EndArray();
  }
  w.EndObject().EndObject();
  std::string out = w.Take();
  // The trailing newline is part of the byte-exact layout the tests compare against.
  out += '\n';
  return out;
}

base::Result<References> Decode(std::string_view text) {
  auto doc = base::ParseJson(text);
  if (!doc.ok()) return doc.error();
  References refs;
  // A bare null document decodes to an empty record, as does an object with no "networks" key or
  // with null there.
  if (doc->is_null()) return refs;
  if (!doc->is_object()) return base::TypeError("references", "an object", *doc);
  const base::Json* map = base::FindKey(*doc, "networks");
  if (!map || map->is_null()) return refs;
  if (!map->is_object()) return base::TypeError("networks", "an object", *map);
  for (auto it = map->begin(); it != map->end(); ++it) {
    auto& names = refs.Networks[it.key()];
    if (it.value().is_null()) continue;
    // Any label whose value is neither null nor an array fails the whole decode, and no partial
    // record is returned.
    if (!it.value().is_array()) return base::TypeError("networks", "lists of names", it.value());
    names.clear();  // a repeated label: the later list wins
    for (const auto& item : it.value()) {
      if (!item.is_string()) return base::TypeError("networks", "names as strings", item);
      names.push_back(item.get<std::string>());
    }
  }
  return refs;
}

base::Result<References> Load(const std::string& dir) {
  const std::string path = base::JoinPath(dir, kFileName);
  auto text = base::ReadFile(path);
  if (!text.ok()) {
    // Only a missing file counts as empty. Any other read error is returned.
    if (text.error().Errno() == ENOENT) return References{};
    return base::Error::Wrap("read references", text.error());
  }
  auto refs = Decode(*text);
  // The message starts with "parse references <path>: ", which the test checks.
  if (!refs.ok()) return base::Error::Wrap("parse references " + path, refs.error());
  return refs;
}

base::Error Record(const std::string& dir, const std::string& label, const std::string& name) {
  if (base::Error err = CreateDir(dir)) return err;
  // The lock is taken after the directory exists and before Load, so the read, add and write below
  // form one step against other Record calls.
  auto lock = fsutil::LockFile(base::JoinPath(dir, std::string(kFileName) + ".lock"));
  if (!lock.ok()) return base::Error::Wrap("lock references", lock.error());
  auto refs = Load(dir);
  // A file that cannot be parsed stops Record here and is never overwritten.
  if (!refs.ok()) return refs.error();
  const auto it = refs->Networks.find(label);
  // This is the list size before Add, or 0 for an unknown label. Example: work=[b,a], then
  // Record(work, b) gives 2 before and 2 after, so it returns without calling Save.
  const size_t before = it == refs->Networks.end() ? 0 : it->second.size();
  refs->Add(label, name);
  if (refs->Networks[label].size() == before) return {};
  return refs->Save(dir);
}

}  // namespace torv::refs
