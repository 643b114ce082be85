// Local stream sockets (Unix-domain) for the control socket: a connection
// with a deadline, a listener that removes its socket file when closed, and
// a quick probe of whether anyone listens on a path.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/async_sync.h"
#include "base/token.h"
#include "p2p/core/byte_stream.h"

namespace torv::control {

class LocalConn final : public p2p::ByteStream {
 public:
  explicit LocalConn(asio::local::stream_protocol::socket socket) : socket_(std::move(socket)) {}

  asio::awaitable<base::Result<size_t>> ReadSome(std::span<uint8_t> buf) override;
  asio::awaitable<base::Error> WriteV(std::span<const p2p::ByteView> parts) override;
  asio::awaitable<base::Error> CloseWrite() override;
  void Close() override;

  // Reads and writes that have not finished by the deadline fail with
  // base::DeadlineExceeded(); nullopt clears it. It applies to operations
  // started after the call.
  void SetDeadline(std::optional<base::TimePoint> deadline) { deadline_ = deadline; }
  // Makes the operations pending now return at once (cancelled).
  void CancelPending();

 private:
  asio::local::stream_protocol::socket socket_;
  std::optional<base::TimePoint> deadline_;
};

class LocalListener {
 public:
  // Listens on path; fails when the path cannot hold a socket.
  static base::Result<std::unique_ptr<LocalListener>> Listen(const asio::any_io_executor& ex, const std::string& path);
  ~LocalListener() { Close(); }

  asio::awaitable<base::Result<std::shared_ptr<LocalConn>>> Accept();
  // Stops accepting (a pending Accept fails) and removes the socket file.
  void Close();
  const std::string& Path() const { return path_; }

 private:
  LocalListener(asio::local::stream_protocol::acceptor acceptor, std::string path)
      : acceptor_(std::move(acceptor)), path_(std::move(path)) {}
  asio::local::stream_protocol::acceptor acceptor_;
  std::string path_;
  bool closed_ = false;
};

// Connects to the socket at path, bounded by token.
asio::awaitable<base::Result<std::shared_ptr<LocalConn>>> DialLocal(base::Token token, std::string path);

// Whether something accepts connections at path within the wait.
bool LocalSocketAnswers(const std::string& path, std::chrono::milliseconds wait);

}  // namespace torv::control
