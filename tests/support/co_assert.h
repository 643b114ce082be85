// Fatal assertions for coroutine test bodies, where gtest's ASSERT_* (which
// use `return`) cannot be used.
#pragma once

#include <gtest/gtest.h>

#define CO_ASSERT_TRUE(cond)                                \
  if (!(cond)) {                                            \
    ADD_FAILURE() << "Expected true: " #cond;               \
    co_return;                                              \
  } else                                                    \
    (void)0

#define CO_ASSERT_FALSE(cond) CO_ASSERT_TRUE(!(cond))

// For a base::Result: fails with its error's text.
#define CO_ASSERT_OK(result)                                                 \
  if (!(result).ok()) {                                                      \
    ADD_FAILURE() << #result << " failed: " << (result).error().Message();   \
    co_return;                                                               \
  } else                                                                     \
    (void)0
