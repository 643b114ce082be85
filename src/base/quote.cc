/*
 * Decodes UTF-8 strictly and quotes text for messages. Quote walks its input one rune at a time
 * with DecodeRune, escapes control and invisible code points found by IsPrintRune, and writes
 * invalid bytes as \xNN. AppendRune re-encodes the runes that pass.
 */
#include "base/quote.h"

#include <cstdint>

namespace base {

Rune DecodeRune(std::string_view s) {
  constexpr Rune kBad{-1, 1};
  if (s.empty()) return kBad;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t n;
  int32_t code;
  int32_t min;
  // The lead byte's high bits give the sequence length and its low bits the first payload bits,
  // while min is the smallest code point that needs that length. Continuation bytes and other
  // non-lead bytes fall through to kBad.
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, code = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, code = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    return kBad;
  }
  if (s.size() < n) return kBad;
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return kBad;
    // Each continuation byte adds six bits. For C3 A9, code = (0x03 << 6) | 0x29 = 0xE9.
    code = (code << 6) | (b & 0x3F);
  }
  // A value below min is an overlong form. C0 AF decodes to 0x2F, which is below 0x80, so it is
  // rejected.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return kBad;
  return {code, n};
}

void AppendRune(std::string& out, int32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsPrintRune(int32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c < 0x7F) return true;
  // Controls, spaces other than U+0020, format characters, private use and
  // noncharacters: everything that would hide or disguise text in a message.
  struct Range {
    int32_t lo, hi;
  };
  static constexpr Range kHidden[] = {
      {0x0080, 0x00A0}, {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C},
      {0x115F, 0x1160}, {0x1680, 0x1680}, {0x180E, 0x180E}, {0x2000, 0x200F},
      {0x2028, 0x202F}, {0x205F, 0x206F}, {0x3000, 0x3000}, {0x3164, 0x3164},
      {0xE000, 0xF8FF}, {0xFDD0, 0xFDEF}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF},
      {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFFB}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
  };
  for (const Range& r : kHidden) {
    if (c >= r.lo && c <= r.hi) return false;
  }
  return (c & 0xFFFE) != 0xFFFE;  // U+xxFFFE and U+xxFFFF are noncharacters
}

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  while (!s.empty()) {
    const Rune r = DecodeRune(s);
    if (r.code < 0) {
      // Only the offending byte is hex-escaped, and scanning resumes at the next byte, so each
      // byte of a truncated sequence shows on its own.
      const auto b = static_cast<unsigned char>(s[0]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
      s.remove_prefix(1);
      continue;
    }
    s.remove_prefix(r.size);
    const int32_t c = r.code;
    // Named escapes are checked first, so a tab prints as \t, not \x09.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (IsPrintRune(c)) {
      AppendRune(out, c);
    } else if (c < 0x80) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      // Code points past U+FFFF take \U with eight digits, so U+E0001 gives \U000e0001.
      const int digits = c < 0x10000 ? 4 : 8;
      out += c < 0x10000 ? "\\u" : "\\U";
      for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    }
  }
  out += '"';
  return out;
}

}  // namespace base
