/*
 * Builds JSON text by appending to one string as calls arrive. A stack of open containers counts
 * their elements so BeforeValue can place commas and indentation, and after_key_ keeps the value
 * that follows Key() on the same line. Strings are re-encoded rune by rune with DecodeRune.
 */
#include "base/json_writer.h"

#include "base/quote.h"

namespace base {

void JsonWriter::Newline(size_t depth) {
  if (options_.indent.empty()) return;
  out_ += '\n';
  for (size_t i = 0; i < depth; ++i) out_ += options_.indent;
}

void JsonWriter::BeforeValue() {
  // A value right after Key() gets no comma or newline, because the key already received them.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& level = stack_.back();
  // count is tested before it is incremented, so the first element gets no comma.
  if (level.count++ > 0) out_ += ',';
  Newline(stack_.size());
}

void JsonWriter::Open(char bracket, bool object) {
  BeforeValue();
  out_ += bracket;
  stack_.push_back({object, 0});
}

void JsonWriter::Close(char bracket) {
  // An empty container closes on the same line, giving [] and {}. Otherwise the closing bracket
  // goes on its own line at the parent's depth.
  const bool empty = stack_.back().count == 0;
  stack_.pop_back();
  if (!empty) Newline(stack_.size());
  out_ += bracket;
}

JsonWriter& JsonWriter::BeginObject() {
  Open('{', true);
  return *this;
}
JsonWriter& JsonWriter::EndObject() {
  Close('}');
  return *this;
}
JsonWriter& JsonWriter::BeginArray() {
  Open('[', false);
  return *this;
}
JsonWriter& JsonWriter::EndArray() {
  Close(']');
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  BeforeValue();
  AppendString(key);
  out_ += options_.indent.empty() ? ":" : ": ";
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view value) {
  BeforeValue();
  AppendString(value);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Int(int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

// Clearing the stack and after_key_ lets the writer start a fresh document.
std::string JsonWriter::Take() {
  std::string out = std::move(out_);
  out_.clear();
  stack_.clear();
  after_key_ = false;
  return out;
}

void JsonWriter::AppendString(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  while (!s.empty()) {
    const Rune r = DecodeRune(s);
    if (r.code < 0) {
      out_ += "\\ufffd";  // invalid UTF-8 becomes the replacement character
      // Only one byte is dropped per bad sequence, so each invalid byte becomes its own
      // replacement character.
      s.remove_prefix(1);
      continue;
    }
    const std::string_view raw = s.substr(0, r.size);
    s.remove_prefix(r.size);
    const int32_t c = r.code;
    if (c == '"' || c == '\\') {
      out_ += '\\';
      out_ += static_cast<char>(c);
    } else if (c == '\n') {
      out_ += "\\n";
    } else if (c == '\r') {
      out_ += "\\r";
    } else if (c == '\t') {
      out_ += "\\t";
    } else if (c < 0x20 || (options_.escape_html && (c == '<' || c == '>' || c == '&'))) {
      out_ += "\\u00";
      out_ += kHex[c >> 4];
      out_ += kHex[c & 0xF];
    } else if (c == 0x2028 || c == 0x2029) {
      // Valid JSON, but line terminators for JavaScript readers.
      out_ += c == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out_ += raw;
    }
  }
  out_ += '"';
}

}  // namespace base
