/*
 * Checks case-insensitive key lookup. Also checks that broken or hostile input fails with a
 * message stripped of the library's bracketed prefix, including 100000-level nesting refused by
 * the depth limit.
 */
#include "base/json_reader.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(JsonReader, ParsesAndFindsKeysWithoutRegardToCase) {
  auto doc = ParseJson(R"({"Label":"a","extra":1,"LABEL":"b","name":"n"})");
  ASSERT_TRUE(doc.ok());
  ASSERT_NE(FindKey(*doc, "label"), nullptr);
  EXPECT_EQ(FindKey(*doc, "label")->get<std::string>(), "b");  // the later key wins
  EXPECT_EQ(FindKey(*doc, "missing"), nullptr);
  EXPECT_EQ(FindKey(Json::array(), "x"), nullptr);
}

TEST(JsonReader, RejectsBrokenAndHostileInput) {
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "nul", "{\"a\":1}x", "\"\xff\""}) {
    auto doc = ParseJson(bad);
    ASSERT_FALSE(doc.ok()) << bad;
    EXPECT_EQ(doc.error().Message().find("[json.exception"), std::string::npos);
  }
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto doc = ParseJson(deep);
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().Message(), "JSON nested deeper than 64 levels");
  // 60 levels stay under the limit of 64 and parse.
  EXPECT_TRUE(ParseJson(std::string(60, '[') + std::string(60, ']')).ok());
}

}  // namespace
}  // namespace base
