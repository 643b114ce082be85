// Command-line flags shared by every command: one or two leading dashes,
// values after "=" or as the next argument, booleans without a value,
// repeatable list flags, "--" to end the flags. Parse errors are printed with
// the command's usage and returned, never turned into an exit.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"

namespace torv::cmd {

// The value of every repeatable flag: each occurrence appends, in order,
// duplicates kept.
struct stringSlice {
  std::vector<std::string> values;
  // The values joined with ",".
  std::string String() const;
};

// Returned by Parse for -h, -help, --h and --help: "flag: help requested".
const base::Error& ErrHelp();

class FlagSet {
 public:
  // name is the command word; the default usage prints "Usage of <name>:".
  explicit FlagSet(std::string name);
  ~FlagSet();
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Where usage and parse errors go; standard error by default.
  void SetOutput(std::ostream& out) { out_ = &out; }
  std::ostream& Output() const { return *out_; }

  // Replaces the default usage (header and flag listing).
  void SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }
  // The usage is text followed by the flag listing.
  void SetUsageText(std::string text);
  void Usage() const;

  // Flag definitions; each target receives the default now and the parsed
  // value later. A flag is named without dashes.
  void String(std::string* target, std::string name, std::string def, std::string help);
  void Bool(bool* target, std::string name, bool def, std::string help);
  void Duration(base::Duration* target, std::string name, base::Duration def, std::string help);
  void Uint(uint64_t* target, std::string name, uint64_t def, std::string help);
  void List(stringSlice* target, std::string name, std::string help);

  // Parses flags until the first argument that is not one; the rest is in
  // Args(). May be called again on the rest: values accumulate.
  base::Error Parse(std::vector<std::string> args);
  const std::vector<std::string>& Args() const { return args_; }

  // Whether the flag was given on the command line.
  bool IsSet(std::string_view name) const;

  // The flag listing: each flag, sorted by name, as "  -name kind", then
  // "\n    \t" and the help, with the default when it is not the zero value.
  std::string Defaults() const;

  class Value;  // one kind of flag value; defined with the parser

 private:
  struct Flag;
  void Define(std::string name, std::unique_ptr<Value> value, std::string help);
  base::Error Fail(std::string message) const;
  base::Error ParseOne(bool* more);

  std::string name_;
  std::ostream* out_;
  std::function<void()> usage_;
  std::map<std::string, std::unique_ptr<Flag>, std::less<>> flags_;
  std::vector<std::string> args_;
  std::vector<std::string> set_;
};

}  // namespace torv::cmd
