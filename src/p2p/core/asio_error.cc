/*
 * Maps an asio or system error code to a base::Error, keeping the errno for system codes and only
 * the message for other categories.
 */
#include "p2p/core/asio_error.h"

#include <asio/error.hpp>

#include "p2p/core/byte_stream.h"

namespace p2p {

base::Error FromErrorCode(const std::error_code& ec) {
  if (!ec) return base::Error();
  if (ec == asio::error::eof) return Eof();
  if (ec == asio::error::operation_aborted) return base::Canceled();
  if (ec.category() == std::system_category() || ec.category() == asio::error::get_system_category()) {
    return base::Error::FromErrno(ec.value());
  }
  return base::Error::New(ec.message());
}

}  // namespace p2p
