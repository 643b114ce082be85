// Quoting of names in messages: double quotes with backslash escapes, the
// form every user-facing message uses for names and other outside text.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Quote returns s in double quotes. Printable characters stand as they are;
// \a \b \f \n \r \t \v \\ \" are escaped by name, other control characters
// and invisible code points as \xNN, \uNNNN or \UNNNNNNNN, and every byte that
// is not part of valid UTF-8 as \xNN.
std::string Quote(std::string_view s);

// DecodeRune reads one UTF-8 sequence at the start of s. It returns the code
// point and its length, or (-1, 1) for an invalid or truncated sequence
// (overlong forms, surrogates and values past U+10FFFF are invalid).
struct Rune {
  int32_t code;
  size_t size;
};
Rune DecodeRune(std::string_view s);

// Appends the UTF-8 encoding of a valid code point.
void AppendRune(std::string& out, int32_t code);

// Whether a valid code point shows as a visible character or the ASCII space.
bool IsPrintRune(int32_t code);

}  // namespace base
