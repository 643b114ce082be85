// Asio's error codes as our Error values.
#pragma once

#include <system_error>

#include "base/error.h"

namespace p2p {

// End of stream becomes Eof(), a cancelled operation Canceled(), system
// errors keep their errno.
base::Error FromErrorCode(const std::error_code& ec);

}  // namespace p2p
