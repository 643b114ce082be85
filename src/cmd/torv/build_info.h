// What this program was built from, recorded when it was built.
#pragma once

#include <string>

namespace torv::cmd {

struct BuildInfo {
  std::string version;      // "dev" unless a release version was given to the build
  std::string revision;     // full source revision; empty when not built from a checkout
  bool modified = false;    // the checkout had uncommitted changes
  std::string commit_time;  // RFC 3339, UTC; empty when unknown
  std::string compiler;     // e.g. "gcc 12.2.0"
  std::string target;       // operating system "/" architecture, e.g. "linux/amd64"
};

const BuildInfo& Build();

// The first 12 characters of the revision, with " (dirty)" when the checkout
// was modified; empty without a revision.
std::string ShownRevision(const BuildInfo& info);

}  // namespace torv::cmd
