#include "p2p/multiaddr/addr_class.h"
