// Durations in the notation users see in flags and messages: a decimal number
// with a unit suffix (ns, us, ms, s, m, h), combinable: 45s, 1m30s, 1.5h.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

using Duration = std::chrono::nanoseconds;

// FormatDuration writes d the way users read it back: "0s", "5ms", "1.5s",
// "45s", "1m0s", "1m4s", "2m0s", "1h0m0s", "1.5µs".
std::string FormatDuration(Duration d);

// ParseDuration accepts an optional sign and one or more number-unit pairs
// (numbers may carry a fraction), or "0" alone. Units: ns, us (also µs and
// μs), ms, s, m, h. Values past the range of Duration fail.
Result<Duration> ParseDuration(std::string_view s);

}  // namespace base
