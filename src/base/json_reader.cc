/*
 * Parses JSON with nlohmann's ordered_json and turns library exceptions into Error values. A
 * parser callback refuses nesting past kMaxJsonDepth. FindKey looks up object keys with ASCII-only
 * case folding.
 */
#include "base/json_reader.h"

namespace base {
namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only ASCII letters fold, so the bytes of multi-byte UTF-8 characters must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// "[json.exception.parse_error.101] parse error at ..." without the bracket.
std::string CleanMessage(const char* what) {
  std::string_view s = what;
  if (s.starts_with("[json.exception.")) {
    // If no "] " follows the prefix, the message is kept whole.
    if (const size_t end = s.find("] "); end != std::string_view::npos) s.remove_prefix(end + 2);
  }
  return std::string(s);
}

}  // namespace

Result<Json> ParseJson(std::string_view text) {
  // The parser keeps its own stack; the limit keeps deep documents from
  // being built at all.
  bool too_deep = false;
  const Json::parser_callback_t limit = [&](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth) {
      too_deep = true;
    }
    // Once too_deep is set, every later event returns false, so no deeper value is kept. The flag
    // is checked on both the returning and the throwing path, since the parse may end either way.
    return !too_deep;
  };
  try {
    Json doc = Json::parse(text.begin(), text.end(), limit);
    if (too_deep) return Error::New("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    return doc;
  } catch (const Json::exception& e) {
    if (too_deep) return Error::New("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    return Error::New(CleanMessage(e.what()));
  }
}

const Json* FindKey(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const Json* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    // The loop does not stop at the first match, so the last equal key wins.
    if (EqualFold(it.key(), key)) found = &it.value();
  }
  return found;
}

Error TypeError(std::string_view what, std::string_view want, const Json& got) {
  return Error::New(std::string(what) + ": expected " + std::string(want) + ", got " + got.type_name());
}

}  // namespace base
