#include <gtest/gtest.h>

#include "p2p/multiaddr/multiaddr.h"

TEST(Placeholder, Empty) {}
