// A streaming JSON writer that keeps keys in the order they are written, for
// files and log lines whose exact bytes matter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

class JsonWriter {
 public:
  struct Options {
    // Indentation per level; empty writes compact JSON without spaces.
    std::string indent;
    // Write <, > and & as \u003c, \u003e and \u0026.
    bool escape_html = true;
  };

  // The form of the state files: two-space indentation, HTML characters escaped.
  static Options FileStyle() { return {"  ", true}; }
  // One line, nothing escaped beyond what JSON needs.
  static Options CompactStyle() { return {"", false}; }

  explicit JsonWriter(Options options) : options_(std::move(options)) {}

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view value);
  JsonWriter& Bool(bool value);
  JsonWriter& Int(int64_t value);
  JsonWriter& Null();

  // The text written so far; the writer is left empty.
  std::string Take();

 private:
  struct Level {
    bool object;
    int count;
  };
  void BeforeValue();
  void Open(char bracket, bool object);
  void Close(char bracket);
  void Newline(size_t depth);
  void AppendString(std::string_view s);

  Options options_;
  std::string out_;
  std::vector<Level> stack_;
  bool after_key_ = false;
};

}  // namespace base
