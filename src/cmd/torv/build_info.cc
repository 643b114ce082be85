/*
 * Fills the build record once from macros in a header generated at build time and from the
 * compiler's predefined macros, and shortens the revision for display.
 */
#include "cmd/torv/build_info.h"

#include "build_info_values.h"  // generated at build time

namespace torv::cmd {
namespace {

// String-literal concatenation with the compiler's version macro; any other compiler reports
// "unknown".
std::string Compiler() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "gcc " __VERSION__;
#else
  return "unknown";
#endif
}

// Picks the operating system and the architecture separately, each falling back to "unknown", e.g.
// "darwin/arm64" or "linux/unknown".
std::string Target() {
#if defined(__linux__)
  std::string os = "linux";
#elif defined(__APPLE__)
  std::string os = "darwin";
#elif defined(__FreeBSD__)
  std::string os = "freebsd";
#else
  std::string os = "unknown";
#endif
#if defined(__x86_64__)
  return os + "/amd64";
#elif defined(__aarch64__)
  return os + "/arm64";
#elif defined(__i386__)
  return os + "/386";
#elif defined(__arm__)
  return os + "/arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return os + "/riscv64";
#else
  return os + "/unknown";
#endif
}

}  // namespace

const BuildInfo& Build() {
  // A function-local static: the record is built on the first call only and every later call
  // returns the same object.
  static const BuildInfo info = [] {
    BuildInfo b;
    b.version = TORV_BUILD_VERSION;
    b.revision = TORV_BUILD_REVISION;
    b.modified = TORV_BUILD_MODIFIED;
    b.commit_time = TORV_BUILD_COMMIT_TIME;
    b.compiler = Compiler();
    while (!b.compiler.empty() && b.compiler.back() == ' ') b.compiler.pop_back();
    b.target = Target();
    return b;
  }();
  return info;
}

std::string ShownRevision(const BuildInfo& info) {
  if (info.revision.empty()) return "";
  // substr returns the whole revision when it has fewer than 12 characters.
  std::string shown = info.revision.substr(0, 12);
  if (info.modified) shown += " (dirty)";
  return shown;
}

}  // namespace torv::cmd
