/*
 * Checks the error type: how FromErrno and Wrap build messages, how Is() and Errno() search the
 * whole wrapped chain, that a sentinel matches by identity rather than by text, and that Result<T>
 * holds either a value or an error.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/result.h"

namespace base {
namespace {

TEST(Error, WrapsAndFindsSentinelsAndErrnoInTheChain) {
  const Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Message(), "");

  const Error os = Error::FromErrno(ENOENT, "open", "/x/networks.json");
  EXPECT_EQ(os.Message(), "open /x/networks.json: no such file or directory");
  const Error wrapped = Error::Wrap("read config", os);
  EXPECT_EQ(wrapped.Message(), "read config: open /x/networks.json: no such file or directory");
  EXPECT_EQ(wrapped.Errno(), ENOENT);
  EXPECT_FALSE(wrapped.Is(Canceled()));

  // With two levels of wrapping, Is() still reaches the sentinel, and Errno() is 0 because the
  // chain holds no operating-system error.
  const Error late = Error::Wrap("read challenge", Error::Wrap("stream", DeadlineExceeded()));
  EXPECT_EQ(late.Message(), "read challenge: stream: deadline exceeded");
  EXPECT_TRUE(late.Is(DeadlineExceeded()));
  EXPECT_FALSE(late.Is(Canceled()));
  EXPECT_EQ(late.Errno(), 0);
  // A new error with the same text is not the sentinel.
  EXPECT_FALSE(Error::New("canceled").Is(Canceled()));

  // WithCause keeps Canceled() reachable through Is() and Cause() even though the text does not
  // end with it.
  const Error custom = Error::WithCause("open log: x (more)", Canceled());
  EXPECT_TRUE(custom.Is(Canceled()));
  EXPECT_EQ(custom.Cause().Message(), "canceled");
}

TEST(Result, HoldsAValueOrAnError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  EXPECT_FALSE(good.error());
  Result<std::string> bad = Error::New("boom");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "boom");
}

}  // namespace
}  // namespace base
