/*
 * Formats a nanosecond count as text by writing digits right to left into a fixed buffer, and
 * parses such text back with overflow checks on unsigned magnitudes. Below one second a single
 * unit (ns, µs, ms) is chosen, with a decimal fraction; from one second up the value splits into
 * h, m and fractional s. Parsing sums number-unit pairs into a magnitude of at most 2^63 and
 * applies the sign last.
 */
#include "base/duration.h"

#include <cstdint>
#include <limits>

#include "base/quote.h"

namespace base {
namespace {

// Writes the fraction v / 10^prec into the tail of buf (ending at w), without
// trailing zeros and without the point when the fraction is zero. Returns the
// new write position and v / 10^prec.
size_t FormatFraction(char* buf, size_t w, uint64_t v, int prec, uint64_t* rest) {
  bool print = false;
  // Example: v = 1500 with prec = 3 skips two trailing zeros, writes "5" and ".", and leaves *rest
  // = 1.
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  *rest = v;
  return w;
}

size_t FormatInt(char* buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

Error InvalidDuration(std::string_view s) { return Error::New("invalid duration " + Quote(s)); }

}  // namespace

std::string FormatDuration(Duration d) {
  // The longest output, "-2562047h47m16.854775808s", is 25 bytes.
  char buf[32];
  size_t w = sizeof buf;
  const int64_t n = d.count();
  // Negating in unsigned gives the magnitude even for INT64_MIN, whose 2^63 does not fit int64_t.
  uint64_t u = n < 0 ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const bool neg = n < 0;
  if (u < 1'000'000'000) {
    if (u == 0) return "0s";
    int prec = 0;
    const char* unit;
    if (u < 1'000) {
      unit = "ns";
    } else if (u < 1'000'000) {
      prec = 3;
      unit = "\xC2\xB5s";  // µs
    } else {
      prec = 6;
      unit = "ms";
    }
    const std::string_view sv(unit);
    w -= sv.size();
    sv.copy(buf + w, sv.size());
    w = FormatFraction(buf, w, u, prec, &u);
    w = FormatInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = FormatFraction(buf, w, u, 9, &u);
    // Minutes and seconds are written even when zero once a larger unit follows; 5401s yields 1,
    // 30 and 1, printed as "1h30m1s".
    w = FormatInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FormatInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = FormatInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

Result<Duration> ParseDuration(std::string_view orig) {
  constexpr uint64_t kLimit = uint64_t{1} << 63;  // magnitude of the most negative value
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // "0", with or without a sign, is the only number accepted without a unit.
  if (s == "0") return Duration(0);
  if (s.empty()) return InvalidDuration(orig);
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return InvalidDuration(orig);
    uint64_t whole = 0;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Checked before multiplying so that whole * 10 + digit cannot wrap uint64_t.
      if (whole > (kLimit - 1) / 10) return InvalidDuration(orig);
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      if (whole > kLimit) return InvalidDuration(orig);
    }
    const bool pre = i > 0;
    s.remove_prefix(i);
    uint64_t frac = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      for (i = 0; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (overflow) continue;
        if (frac > (std::numeric_limits<uint64_t>::max() >> 4) / 10) {
          overflow = true;  // further digits cannot change the result
          continue;
        }
        frac = frac * 10 + static_cast<uint64_t>(s[i] - '0');
        scale *= 10;
      }
      post = i > 0;
      s.remove_prefix(i);
    }
    if (!pre && !post) return InvalidDuration(orig);
    // The unit runs up to the next digit or point, so "1sec" and "1s " yield units that fail the
    // match below, while the multibyte micro signs are taken whole.
    for (i = 0; i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9'); ++i) {
    }
    if (i == 0) return Error::New("missing unit in duration " + Quote(orig));
    const std::string_view unit_text = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit;
    if (unit_text == "ns") {
      unit = 1;
    } else if (unit_text == "us" || unit_text == "\xC2\xB5s" || unit_text == "\xCE\xBCs") {
      unit = 1'000;
    } else if (unit_text == "ms") {
      unit = 1'000'000;
    } else if (unit_text == "s") {
      unit = 1'000'000'000;
    } else if (unit_text == "m") {
      unit = 60'000'000'000;
    } else if (unit_text == "h") {
      unit = 3'600'000'000'000;
    } else {
      return Error::New("unknown unit " + Quote(unit_text) + " in duration " + Quote(orig));
    }
    if (whole > kLimit / unit) return InvalidDuration(orig);
    whole *= unit;
    if (frac > 0) {
      // The fraction is scaled in double and truncated: "1.5h" adds 5 * (3.6e12 / 10) = 1.8e12 ns
      // to 3.6e12 ns.
      whole += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
      if (whole > kLimit) return InvalidDuration(orig);
    }
    total += whole;
    if (total > kLimit) return InvalidDuration(orig);
  }
  // The negative side reaches 2^63 (INT64_MIN); the positive side stops one short.
  if (neg) return Duration(static_cast<int64_t>(uint64_t{0} - total));
  if (total > kLimit - 1) return InvalidDuration(orig);
  return Duration(static_cast<int64_t>(total));
}

}  // namespace base
