#include "p2p/multiaddr/multiaddr.h"
