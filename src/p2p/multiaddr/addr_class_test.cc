#include <gtest/gtest.h>

#include "p2p/multiaddr/addr_class.h"

TEST(AddrClassPlaceholder, Empty) {}
