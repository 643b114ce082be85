/*
 * Provides the Unix-domain transport for the control socket using asio. LocalConn wraps a
 * connected socket and sends every read and write through underDeadline. LocalListener binds,
 * narrows the file mode and accepts connections, and removes its socket file on Close. DialLocal
 * connects under a token, and LocalSocketAnswers probes a path with raw nonblocking system calls.
 * Listen, DialLocal and LocalSocketAnswers all reject a path that does not fit sockaddr_un before
 * creating a socket.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/write.hpp>
#include <cstring>

#include "base/async.h"
#include "control/local_socket.h"
#include "p2p/core/asio_error.h"

namespace torv::control {

using asio::local::stream_protocol;

namespace {

// With no deadline the operation runs as it is. Otherwise it runs under a fresh token that carries
// only that deadline. The deadline is copied when the operation starts, so a later SetDeadline
// does not change it.
template <typename T>
asio::awaitable<T> underDeadline(std::optional<base::TimePoint> deadline, asio::awaitable<T> op) {
  if (!deadline) co_return co_await std::move(op);
  co_return co_await base::RunUnder(base::Token().WithDeadline(*deadline), std::move(op));
}

}  // namespace

asio::awaitable<base::Result<size_t>> LocalConn::ReadSome(std::span<uint8_t> buf) {
  // The span is only referenced, so the caller's buffer must outlive the read. Any asio error
  // code, including end of stream, is converted to a base error.
  auto read = [](stream_protocol::socket& s, std::span<uint8_t> b) -> asio::awaitable<base::Result<size_t>> {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(b.data(), b.size()), base::kUseTuple);
    if (ec) co_return p2p::FromErrorCode(ec);
    co_return n;
  };
  co_return co_await underDeadline(deadline_, read(socket_, buf));
}

asio::awaitable<base::Error> LocalConn::WriteV(std::span<const p2p::ByteView> parts) {
  std::vector<asio::const_buffer> buffers;
  // The views are wrapped, not copied, so their bytes must stay valid until the write completes.
  for (const p2p::ByteView p : parts) buffers.emplace_back(p.data(), p.size());
  // The buffer list is taken by value so it lives in the coroutine frame. async_write keeps
  // writing until every part is sent or an error occurs, which is why the byte count is ignored.
  auto write = [](stream_protocol::socket& s, std::vector<asio::const_buffer> b) -> asio::awaitable<base::Error> {
    auto [ec, n] = co_await asio::async_write(s, b, base::kUseTuple);
    co_return p2p::FromErrorCode(ec);
  };
  co_return co_await underDeadline(deadline_, write(socket_, std::move(buffers)));
}

asio::awaitable<base::Error> LocalConn::CloseWrite() {
  std::error_code ec;
  // This is a half-close: the peer reads end of stream while this side can still read.
  socket_.shutdown(stream_protocol::socket::shutdown_send, ec);
  co_return p2p::FromErrorCode(ec);
}

void LocalConn::Close() {
  std::error_code ec;
  // The error_code overloads keep close and cancel from throwing, and their errors are dropped.
  socket_.close(ec);
}

void LocalConn::CancelPending() {
  std::error_code ec;
  socket_.cancel(ec);
}

base::Result<std::unique_ptr<LocalListener>> LocalListener::Listen(const asio::any_io_executor& ex,
                                                                   const std::string& path) {
  // The path needs room for a terminating NUL, so a path exactly as long as sun_path is refused.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return base::Error::New("socket path is too long");
  stream_protocol::acceptor acceptor(ex);
  std::error_code ec;
  acceptor.open(stream_protocol(), ec);
  // Each step runs only if the previous one succeeded, so the first error is the one returned.
  if (!ec) acceptor.bind(stream_protocol::endpoint(path), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // On any error the function returns before the file mode is narrowed to owner read and write,
  // and a failing chmod is ignored.
  if (ec) return p2p::FromErrorCode(ec);
  (void)chmod(path.c_str(), 0600);
  return std::unique_ptr<LocalListener>(new LocalListener(std::move(acceptor), path));
}

asio::awaitable<base::Result<std::shared_ptr<LocalConn>>> LocalListener::Accept() {
  auto [ec, socket] = co_await acceptor_.async_accept(base::kUseTuple);
  if (ec) co_return p2p::FromErrorCode(ec);
  co_return std::make_shared<LocalConn>(std::move(socket));
}

void LocalListener::Close() {
  // closed_ lets Close be called more than once, since the destructor calls it again after an
  // explicit Close. The socket file is unlinked only the first time.
  if (closed_) return;
  closed_ = true;
  std::error_code ec;
  acceptor_.close(ec);
  (void)unlink(path_.c_str());
}

asio::awaitable<base::Result<std::shared_ptr<LocalConn>>> DialLocal(base::Token token, std::string path) {
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) co_return base::Error::New("socket path is too long");
  // The path is moved into the inner coroutine so it lives in that frame. The socket is created on
  // the executor of whichever coroutine runs the connect.
  auto connect = [](std::string p) -> asio::awaitable<base::Result<std::shared_ptr<LocalConn>>> {
    stream_protocol::socket socket(co_await asio::this_coro::executor);
    auto [ec] = co_await socket.async_connect(stream_protocol::endpoint(p), base::kUseTuple);
    if (ec) co_return p2p::FromErrorCode(ec);
    co_return std::make_shared<LocalConn>(std::move(socket));
  };
  // RunUnder bounds the connect by the caller's token.
  co_return co_await base::RunUnder(std::move(token), connect(std::move(path)));
}

bool LocalSocketAnswers(const std::string& path, std::chrono::milliseconds wait) {
  sockaddr_un addr{};
  // Because addr is zero-initialized, this length check leaves sun_path NUL-terminated after the
  // memcpy.
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool answers = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  // A nonblocking connect can succeed at once or report EINPROGRESS or EAGAIN. In those two cases
  // poll waits up to wait for the socket to become writable, and SO_ERROR tells whether the
  // connect succeeded. Any other errno counts as no listener.
  if (!answers && (errno == EINPROGRESS || errno == EAGAIN)) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    answers = poll(&p, 1, static_cast<int>(wait.count())) == 1 &&
              getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  // The descriptor is closed on every path once socket() has succeeded.
  close(fd);
  return answers;
}

}  // namespace torv::control
