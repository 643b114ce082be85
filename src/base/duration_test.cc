/*
 * Checks FormatDuration and ParseDuration against fixed tables, checks the exact error messages
 * for three inputs, and checks that parsing formatted output returns the same count.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Duration, FormatsAsUsersWriteIt) {
  const struct {
    Duration d;
    const char* text;
  } cases[] = {
      {0s, "0s"},          {1ns, "1ns"},        {1500ns, "1.5\xC2\xB5s"}, {5ms, "5ms"},
      {1500us, "1.5ms"},   {1s, "1s"},          {1500ms, "1.5s"},         {45s, "45s"},
      {60s, "1m0s"},       {64s, "1m4s"},       {2min, "2m0s"},           {1h, "1h0m0s"},
      {90min + 1s, "1h30m1s"}, {-5s, "-5s"},    {Duration(INT64_MAX), "2562047h47m16.854775807s"},
      {Duration(INT64_MIN), "-2562047h47m16.854775808s"},
  };
  // The range ends, INT64_MAX and INT64_MIN, check that the magnitude of the most negative value
  // prints in full.
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.text) << c.d.count();
}

TEST(Duration, ParsesNumbersWithUnits) {
  const struct {
    const char* text;
    Duration d;
  } cases[] = {
      {"0", 0s},         {"45s", 45s},       {"1m30s", 90s},     {"1m0s", 60s},       {"1.5h", 90min},
      {"+5ms", 5ms},     {"-2s", -2s},       {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {".5s", 500ms},    {"1.s", 1s},        {"3\xC2\xB5s", 3us}, {"3\xCE\xBCs", 3us}, {"10ns", 10ns},
      {"9223372036854775807ns", Duration(INT64_MAX)}, {"-9223372036854775808ns", Duration(INT64_MIN)},
      {"0.000000001s", 1ns},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Message();
    EXPECT_EQ(got->count(), c.d.count()) << c.text;
  }
}

TEST(Duration, RejectsMalformedText) {
  // "9223372036854775808ns" is one past INT64_MAX and "2562048h" is out of range; "1e3s" fails
  // because "e" is read as the unit, and "1..5s" finds a point where a unit must start.
  const char* cases[] = {"", "s", "5", "1.5", ".s", "-", "+", "1x", "1sec", "1 s", "s1", "1s ",
                         "9223372036854775808ns", "2562048h", "1e3s", "--1s", "1..5s"};
  for (const char* text : cases) EXPECT_FALSE(ParseDuration(text).ok()) << '"' << text << '"';
  EXPECT_EQ(ParseDuration("5").error().Message(), "missing unit in duration \"5\"");
  EXPECT_EQ(ParseDuration("1x").error().Message(), "unknown unit \"x\" in duration \"1x\"");
  EXPECT_EQ(ParseDuration("").error().Message(), "invalid duration \"\"");
}

TEST(Duration, RoundTrips) {
  // Each value is formatted and parsed back; 1234567ns goes through "1.234567ms".
  for (const Duration d : std::initializer_list<Duration>{Duration(0), Duration(1), Duration(999), 1234567ns, 59s, 3601s, 100h}) {
    auto back = ParseDuration(FormatDuration(d));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->count(), d.count());
  }
}

}  // namespace
}  // namespace base
