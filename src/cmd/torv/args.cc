/*
 * Helpers the torv commands share for taking positional arguments from between flags, checking
 * ports and names, and finding the config directory. The two parse functions call FlagSet::Parse
 * repeatedly: each call stops at the first non-flag, the function takes that argument, and parsing
 * starts again after it, so flag values accumulate in the same FlagSet.
 */
#include "cmd/torv/args.h"

#include "base/env.h"
#include "base/quote.h"

namespace torv::cmd {

base::Result<std::string> parseFlagsAndName(FlagSet& fs, std::vector<std::string> args) {
  std::string name;
  for (;;) {
    // Each pass hands the FlagSet the arguments after the last one taken. Example: {"home",
    // "--config-dir", "/d"} stops at "home", then a second pass sets dir from "--config-dir /d"
    // and leaves nothing.
    if (base::Error err = fs.Parse(std::move(args))) return err;
    std::vector<std::string> rest = fs.Args();
    if (rest.empty()) return name;
    if (!name.empty()) return base::Error::New("unexpected extra argument " + base::Quote(rest[0]));
    // An empty argument leaves name "" and so still counts as none: {"", "home"} yields "home",
    // while {"home", ""} fails on the extra "".
    name = rest[0];
    args.assign(rest.begin() + 1, rest.end());
  }
}

base::Result<std::string> requireName(FlagSet& fs, std::vector<std::string> args) {
  auto name = parseFlagsAndName(fs, std::move(args));
  if (!name.ok()) return name.error();
  if (name->empty()) {
    fs.Usage();
    return base::Error::New("expected a <name>");
  }
  if (base::Error err = validateName(*name)) return err;
  return name;
}

base::Result<std::vector<std::string>> parseFlagsAndArgs(FlagSet& fs, std::vector<std::string> args) {
  std::vector<std::string> positionals;
  for (;;) {
    if (base::Error err = fs.Parse(std::move(args))) return err;
    std::vector<std::string> rest = fs.Args();
    if (rest.empty()) return positionals;
    positionals.push_back(rest[0]);
    args.assign(rest.begin() + 1, rest.end());
  }
}

base::Error checkPort(uint64_t value, const std::string& what, bool zero_ok) {
  // Zero passes only with zero_ok; uint64_t has no negatives, so the upper bound is the only other
  // check.
  if (value <= 65535 && (value != 0 || zero_ok)) return {};
  return base::Error::New(what + " " + std::to_string(value) + " out of range (1-65535)");
}

base::Error validateName(const std::string& name) {
  if (name.empty()) return base::Error::New("name must not be empty");
  if (name.find_first_of(" \t\r\n/\\") != std::string::npos) {
    return base::Error::New("name " + base::Quote(name) + " must not contain spaces or path separators");
  }
  return {};
}

std::string defaultConfigDir() {
  const std::string dir = base::XdgDir("XDG_CONFIG_HOME", ".config");
  return dir.empty() ? "torv" : dir + "/torv";
}

}  // namespace torv::cmd
