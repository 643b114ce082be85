// Reading JSON documents leniently but safely: parse errors as values, keys
// in input order, and key lookup without regard to ASCII case.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/result.h"

namespace base {

using Json = nlohmann::ordered_json;

// Documents nested deeper than this are refused before they are built.
inline constexpr int kMaxJsonDepth = 64;

Result<Json> ParseJson(std::string_view text);

// The value of the last key of an object that equals key without regard to
// ASCII case (later keys win, as when reading the keys in order); nullptr
// when there is none or obj is not an object.
const Json* FindKey(const Json& obj, std::string_view key);

// Text of a type mismatch: "<what>: expected <want>, got <JSON type>".
Error TypeError(std::string_view what, std::string_view want, const Json& got);

}  // namespace base
