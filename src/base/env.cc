/*
 * Resolves per-user directories from the environment, and falls back to the password database
 * entry of the real user ID for the home directory.
 */
#include "base/env.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace base {

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string HomeDir() {
  std::string home = Getenv("HOME");
  if (!home.empty()) return home;
  // The entry's strings must fit this 16 KiB buffer; if they do not, getpwuid_r fails and the
  // result is empty.
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return "";
}

std::string XdgDir(const char* variable, const char* fallback) {
  std::string dir = Getenv(variable);
  if (!dir.empty() && dir[0] == '/') return dir;  // relative values are ignored
  const std::string home = HomeDir();
  if (home.empty()) return "";
  return home + "/" + fallback;
}

}  // namespace base
