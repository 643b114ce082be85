#include "base/quote.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Quote, EscapesWhatWouldHideOrBreakAMessage) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"", R"("")"},
      {"home", R"("home")"},
      {"a b", R"("a b")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80\""},
      {"\xff", R"("\xff")"},
      {"a\xC3", R"("a\xc3")"},                // truncated sequence
      {"\xC0\xAF", R"("\xc0\xaf")"},          // overlong "/"
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},  // surrogate
      {"\xC2\x85", R"("\u0085")"},            // C1 control
      {"\xC2\xA0", R"("\u00a0")"},            // no-break space
      {"\xE2\x80\x8B", R"("\u200b")"},        // zero-width space
      {"\xEF\xBB\xBF", R"("\ufeff")"},        // byte order mark
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},  // language tag
      {"\xE2\x80\xAE", R"("\u202e")"},        // right-to-left override
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out);
}

}  // namespace
}  // namespace base
