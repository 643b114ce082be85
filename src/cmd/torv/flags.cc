/*
 * Parses command-line flags into variables the caller owns. Each definition wraps the target
 * pointer in a Value subclass for its kind, records the target's current text as the default, and
 * files the flag by name in a sorted map. Parse consumes arguments from the front through
 * ParseOne, one flag per call, until a non-flag, "--" or an error; values reach targets through
 * Value::Set, and each error goes through Fail, which prints it with the usage before returning
 * it. Targets must stay valid while the set parses or lists them.
 */
#include "cmd/torv/flags.h"

#include <algorithm>
#include <iostream>
#include <limits>

#include "base/quote.h"

namespace torv::cmd {
namespace {

// Shared errors whose messages end the Fail text, as in "invalid value \"soon\" for flag -timeout:
// parse error".
const base::Error& ParseFailure() {
  static const base::Error err = base::Error::New("parse error");
  return err;
}

const base::Error& RangeFailure() {
  static const base::Error err = base::Error::New("value out of range");
  return err;
}

// Unsigned integers as written in source code: decimal, 0x/0o/0b prefixes, a
// leading 0 for octal, and underscores between digits when a prefix is given.
base::Error ParseUnsigned(std::string_view s, uint64_t* out) {
  if (s.empty()) return ParseFailure();
  unsigned base = 10;
  bool prefixed = false;
  // A leading 0 followed by anything is a prefix; "| 0x20" lowercases a letter so "0X", "0O" and
  // "0B" count too. Otherwise the 0 means octal: "017" is 15. A lone "0" is parsed as decimal.
  if (s.size() > 1 && s[0] == '0') {
    const char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x' || p == 'o' || p == 'b') {
      base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
    prefixed = true;
  }
  uint64_t v = 0;
  bool digits = false;
  bool overflow = false;
  // Starting prev at '_' after a prefix makes an underscore right after it fail like a doubled
  // one: "0x_1" and "0_7" are refused, while "0x1_f" is 31.
  char prev = prefixed ? '_' : ' ';
  for (const char c : s) {
    if (c == '_') {
      if (!prefixed || prev == '_') return ParseFailure();
      prev = c;
      continue;
    }
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
      d = static_cast<unsigned>((c | 0x20) - 'a' + 10);
    } else {
      return ParseFailure();
    }
    if (d >= base) return ParseFailure();
    // v*base+d exceeds the maximum exactly when v > (max-d)/base. Scanning goes on after an
    // overflow, so a bad character later still reports a parse error; only a well-formed number
    // that is too large, such as twenty nines, gives the range error.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / base) overflow = true;
    v = v * base + d;
    digits = true;
    prev = c;
  }
  // A trailing underscore fails: "0x1_".
  if (prev == '_' && prefixed && !s.empty()) return ParseFailure();
  if (!digits && base != 8) return ParseFailure();  // "0x" alone; "0" alone is fine
  if (overflow) return RangeFailure();
  *out = v;
  return base::Error();
}

}  // namespace

// An empty list gives "", which equals ListValue's zero text, so a list's default is never listed.
std::string stringSlice::String() const {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += values[i];
  }
  return out;
}

const base::Error& ErrHelp() {
  static const base::Error err = base::Error::New("flag: help requested");
  return err;
}

// One kind of flag value.
class FlagSet::Value {
 public:
  virtual ~Value() = default;
  virtual base::Error Set(std::string_view text) = 0;
  virtual std::string Text() const = 0;
  virtual std::string ZeroText() const = 0;
  // The word after the name in the listing; empty for booleans.
  virtual std::string_view Kind() const = 0;
  virtual bool QuoteDefault() const { return false; }
  // An empty Kind marks a boolean: ParseOne then never takes the next argument as its value, and
  // Defaults prints no kind word.
  bool IsBool() const { return Kind().empty(); }
};

struct FlagSet::Flag {
  std::string name;
  std::unique_ptr<Value> value;
  std::string help;
  // Captured when the flag is defined, so the listing keeps showing the default after parsing
  // changes the target.
  std::string default_text;
};

namespace {

class StringValue final : public FlagSet::Value {
 public:
  explicit StringValue(std::string* p) : p_(p) {}
  base::Error Set(std::string_view text) override {
    *p_ = text;
    return {};
  }
  std::string Text() const override { return *p_; }
  std::string ZeroText() const override { return ""; }
  std::string_view Kind() const override { return "string"; }
  bool QuoteDefault() const override { return true; }

 private:
  std::string* p_;
};

class BoolValue final : public FlagSet::Value {
 public:
  explicit BoolValue(bool* p) : p_(p) {}
  base::Error Set(std::string_view t) override {
    // Only these spellings are accepted; "yes" or "" fails with parse error.
    if (t == "1" || t == "t" || t == "T" || t == "true" || t == "TRUE" || t == "True") {
      *p_ = true;
    } else if (t == "0" || t == "f" || t == "F" || t == "false" || t == "FALSE" || t == "False") {
      *p_ = false;
    } else {
      return ParseFailure();
    }
    return {};
  }
  std::string Text() const override { return *p_ ? "true" : "false"; }
  std::string ZeroText() const override { return "false"; }
  std::string_view Kind() const override { return ""; }

 private:
  bool* p_;
};

class DurationValue final : public FlagSet::Value {
 public:
  explicit DurationValue(base::Duration* p) : p_(p) {}
  base::Error Set(std::string_view text) override {
    auto d = base::ParseDuration(text);
    // ParseDuration's own error is dropped in favour of the shared "parse error".
    if (!d.ok()) return ParseFailure();
    *p_ = *d;
    return {};
  }
  std::string Text() const override { return base::FormatDuration(*p_); }
  std::string ZeroText() const override { return "0s"; }
  std::string_view Kind() const override { return "duration"; }

 private:
  base::Duration* p_;
};

class UintValue final : public FlagSet::Value {
 public:
  explicit UintValue(uint64_t* p) : p_(p) {}
  base::Error Set(std::string_view text) override { return ParseUnsigned(text, p_); }
  std::string Text() const override { return std::to_string(*p_); }
  std::string ZeroText() const override { return "0"; }
  std::string_view Kind() const override { return "uint"; }

 private:
  uint64_t* p_;
};

class ListValue final : public FlagSet::Value {
 public:
  explicit ListValue(stringSlice* p) : p_(p) {}
  base::Error Set(std::string_view text) override {
    // Each occurrence appends, so unlike the other kinds a repeated flag keeps every value.
    p_->values.emplace_back(text);
    return {};
  }
  std::string Text() const override { return p_->String(); }
  std::string ZeroText() const override { return ""; }
  std::string_view Kind() const override { return "value"; }

 private:
  stringSlice* p_;
};

}  // namespace

FlagSet::FlagSet(std::string name) : name_(std::move(name)), out_(&std::cerr) {}
FlagSet::~FlagSet() = default;

void FlagSet::Define(std::string name, std::unique_ptr<Value> value, std::string help) {
  auto flag = std::make_unique<Flag>();
  flag->name = name;
  // Read before the value is moved, from a target the defining method has already set to the
  // default; that order is what makes default_text the default.
  flag->default_text = value->Text();
  flag->value = std::move(value);
  flag->help = std::move(help);
  // Defining a name again replaces the earlier flag.
  flags_[std::move(name)] = std::move(flag);
}

void FlagSet::String(std::string* target, std::string name, std::string def, std::string help) {
  *target = std::move(def);
  Define(std::move(name), std::make_unique<StringValue>(target), std::move(help));
}
void FlagSet::Bool(bool* target, std::string name, bool def, std::string help) {
  *target = def;
  Define(std::move(name), std::make_unique<BoolValue>(target), std::move(help));
}
void FlagSet::Duration(base::Duration* target, std::string name, base::Duration def, std::string help) {
  *target = def;
  Define(std::move(name), std::make_unique<DurationValue>(target), std::move(help));
}
void FlagSet::Uint(uint64_t* target, std::string name, uint64_t def, std::string help) {
  *target = def;
  Define(std::move(name), std::make_unique<UintValue>(target), std::move(help));
}
void FlagSet::List(stringSlice* target, std::string name, std::string help) {
  // Clears the target, so a list starts empty whatever it held.
  target->values.clear();
  Define(std::move(name), std::make_unique<ListValue>(target), std::move(help));
}

void FlagSet::SetUsageText(std::string text) {
  // The listing is built when usage runs, so flags defined after this call still appear. The
  // lambda keeps this; FlagSet can be neither copied nor moved, so the pointer stays valid.
  usage_ = [this, text = std::move(text)] { *out_ << text << Defaults() << std::flush; };
}

void FlagSet::Usage() const {
  if (usage_) {
    usage_();
    return;
  }
  *out_ << "Usage of " << name_ << ":\n" << Defaults() << std::flush;
}

std::string FlagSet::Defaults() const {
  std::string out;
  for (const auto& [name, flag] : flags_) {  // std::map keeps them sorted
    out += "  -" + name;
    if (!flag->value->IsBool()) {
      out += ' ';
      out += flag->value->Kind();
    }
    out += "\n    \t";
    // Each newline in the help is followed by the same indent, so continuation lines line up.
    for (const char c : flag->help) out += c == '\n' ? std::string("\n    \t") : std::string(1, c);
    // E.g. a 1min timeout lists "(default 1m0s)" and a bool defaulting to true "(default true)",
    // while "" or false adds nothing.
    if (flag->default_text != flag->value->ZeroText()) {
      out += " (default ";
      out += flag->value->QuoteDefault() ? base::Quote(flag->default_text) : flag->default_text;
      out += ')';
    }
    out += '\n';
  }
  return out;
}

bool FlagSet::IsSet(std::string_view name) const {
  // Linear search; set_ gains an entry per parsed flag, repeats included, and is kept across Parse
  // calls.
  return std::find(set_.begin(), set_.end(), name) != set_.end();
}

base::Error FlagSet::Fail(std::string message) const {
  *out_ << message << '\n';
  Usage();
  return base::Error::New(std::move(message));
}

base::Error FlagSet::Parse(std::vector<std::string> args) {
  // Replaces whatever Args() held; flag values and set_ are kept.
  args_ = std::move(args);
  for (bool more = true; more;) {
    if (base::Error err = ParseOne(&more)) return err;
  }
  return {};
}

base::Error FlagSet::ParseOne(bool* more) {
  *more = false;
  if (args_.empty()) return {};
  const std::string arg = args_.front();
  // "", "-" and any argument not starting with '-' stop parsing and stay in args_ as the first
  // positional.
  if (arg.size() < 2 || arg[0] != '-') return {};
  size_t dashes = 1;
  if (arg[1] == '-') {
    dashes = 2;
    if (arg.size() == 2) {  // "--" ends the flags
      args_.erase(args_.begin());
      return {};
    }
  }
  std::string name = arg.substr(dashes);
  // "---lan" leaves the name "-lan" and "-=x" leaves "=x", both refused.
  if (name.empty() || name[0] == '-' || name[0] == '=') return Fail("bad flag syntax: " + arg);
  args_.erase(args_.begin());

  bool has_value = false;
  std::string value;
  // Split at the first '=', so "--network=a=b" gives "a=b" and "--network=" an empty value that
  // still counts as given.
  if (const size_t eq = name.find('='); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
    has_value = true;
  }
  const auto it = flags_.find(name);
  if (it == flags_.end()) {
    // Only reached when no flag of that name is defined; "--help=x" lands here too, since the
    // value was split off first. The help error stops parsing, leaving later arguments unparsed.
    if (name == "help" || name == "h") {
      Usage();
      return ErrHelp();
    }
    return Fail("flag provided but not defined: -" + name);
  }
  Value& v = *it->second->value;
  if (v.IsBool()) {
    // Without "=" a boolean is set true and the next argument stays: "--lan false" leaves "false"
    // as a positional.
    if (base::Error err = v.Set(has_value ? value : "true")) {
      return Fail("invalid boolean value " + base::Quote(value) + " for -" + name + ": " + err.Message());
    }
  } else {
    // The next argument is taken whatever it looks like: "--network --lan" sets network to
    // "--lan".
    if (!has_value && !args_.empty()) {
      value = args_.front();
      args_.erase(args_.begin());
      has_value = true;
    }
    if (!has_value) return Fail("flag needs an argument: -" + name);
    if (base::Error err = v.Set(value)) {
      return Fail("invalid value " + base::Quote(value) + " for flag -" + name + ": " + err.Message());
    }
  }
  set_.push_back(name);
  *more = true;
  return {};
}

}  // namespace torv::cmd
