// Asio is built once here instead of in every file that uses it.
#include <asio/impl/src.hpp>
