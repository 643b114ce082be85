/*
 * Checks the writer's exact bytes: indentation, comma placement and key order in the file style,
 * the two escaping styles side by side, and the compact form without spaces.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(JsonWriter, WritesTheFileFormWithIndentationAndOrderedKeys) {
  JsonWriter w(JsonWriter::FileStyle());
  w.BeginObject();
  w.Key("networks").BeginArray();
  w.BeginObject().Key("label").String("home").Key("lan").Bool(false);
  w.Key("switchboards").BeginArray().String("/ip4/1.2.3.4/tcp/1").EndArray().EndObject();
  w.EndArray();
  // Empty containers must close on the same line rather than spreading over two.
  w.Key("empty_list").BeginArray().EndArray();
  w.Key("empty_map").BeginObject().EndObject();
  w.Key("none").Null();
  w.Key("n").Int(-3);
  w.EndObject();
  EXPECT_EQ(w.Take(),
            "{\n"
            "  \"networks\": [\n"
            "    {\n"
            "      \"label\": \"home\",\n"
            "      \"lan\": false,\n"
            "      \"switchboards\": [\n"
            "        \"/ip4/1.2.3.4/tcp/1\"\n"
            "      ]\n"
            "    }\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_map\": {},\n"
            "  \"none\": null,\n"
            "  \"n\": -3\n"
            "}");
}

TEST(JsonWriter, EscapesStrings) {
  const struct {
    std::string in;
    const char* file;     // HTML characters escaped
    const char* compact;  // as they are
  } cases[] = {
      {"<a&b>", R"("\u003ca\u0026b\u003e")", R"("<a&b>")"},
      {"q\"b\\", R"("q\"b\\")", R"("q\"b\\")"},
      {"\n\r\t\x01\x1f", R"("\n\r\t\u0001\u001f")", R"("\n\r\t\u0001\u001f")"},
      {"\xff", R"("\ufffd")", R"("\ufffd")"},
      {"\xE2\x80\xA8", R"("\u2028")", R"("\u2028")"},
      {"\xC3\xA9", "\"\xC3\xA9\"", "\"\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonWriter(JsonWriter::FileStyle()).String(c.in).Take(), c.file);
    EXPECT_EQ(JsonWriter(JsonWriter::CompactStyle()).String(c.in).Take(), c.compact);
  }
  JsonWriter compact(JsonWriter::CompactStyle());
  // Compact output puts no space after the colon and no newline between elements.
  compact.BeginObject().Key("a").Int(1).Key("b").BeginArray().Bool(true).Null().EndArray().EndObject();
  EXPECT_EQ(compact.Take(), R"({"a":1,"b":[true,null]})");
}

}  // namespace
}  // namespace base
