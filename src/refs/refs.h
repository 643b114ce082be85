// The names this machine has tried to reach, per network label, kept in
// references.json so that `status` can list them. Written under its own
// lock file and replaced atomically.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace torv::refs {

inline constexpr char kFileName[] = "references.json";

struct References {
  // Label to names, each name once, in the order first recorded.
  std::map<std::string, std::vector<std::string>> Networks;

  // Appends name to the label's list unless it is there already.
  void Add(const std::string& label, const std::string& name);
  // Writes the file atomically; takes no lock (callers hold it).
  base::Error Save(const std::string& dir) const;
};

// Two-space indentation, labels in ascending byte order, trailing newline.
std::string Encode(const References& refs);
base::Result<References> Decode(std::string_view text);

// Reads references.json in dir; a missing file gives an empty record.
base::Result<References> Load(const std::string& dir);

// Locked read-add-write; writes nothing when the name is already recorded.
base::Error Record(const std::string& dir, const std::string& label, const std::string& name);

}  // namespace torv::refs
