/*
 * Checks the query gap schedule of NextQueryGap.
 */
#include "mdns/browser.h"

#include <gtest/gtest.h>

namespace mdns {
namespace {

using std::chrono::seconds;

TEST(BrowserTest, QueryGapsGrowFromFourSecondsToAMinute) {
  EXPECT_EQ(NextQueryGap(base::Duration::zero(), 0.5), seconds(4));
  EXPECT_EQ(NextQueryGap(seconds(4), 0.0), seconds(6));
  EXPECT_EQ(NextQueryGap(seconds(4), 1.0), seconds(10));
  EXPECT_EQ(NextQueryGap(seconds(4), 0.5), seconds(8));
  EXPECT_EQ(NextQueryGap(seconds(30), 1.0), seconds(60));
  EXPECT_EQ(NextQueryGap(seconds(60), 0.0), seconds(60));
  // With every draw at 0.5 the gaps run 4, 8, 16, 32 s and then 60 s each: 60 s after five
  // queries, and nine more gaps reach 600 s, so 14 queries in ten minutes.
  base::Duration gap = base::Duration::zero();
  int queries = 1;
  base::Duration total = base::Duration::zero();
  while (total < std::chrono::minutes(10)) {
    gap = NextQueryGap(gap, 0.5);
    total += gap;
    queries++;
  }
  EXPECT_LT(queries, 20);
}

}  // namespace
}  // namespace mdns
