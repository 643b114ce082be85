// The control socket between the short-lived commands and the resident
// node: "up.sock" in the configuration directory, one request line per
// connection and one reply line; a forward then carries raw bytes both
// ways on the same connection.
//
//   down [label]                      ok | error: <text>
//   ping <network> <target> [via...]  ok direct|relayed | error: <text>
//   resolve <network> <target>        ok <state> | error: <text>
//   forward <network> <target> <port> [via...]
//                                     ok, then the bytes | error: <text>
//   anything else                     error: unknown command "<line>"
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/token.h"
#include "control/local_socket.h"
#include "p2p/core/byte_stream.h"

namespace torv::control {

inline constexpr char kSocketName[] = "up.sock";
inline constexpr size_t kMaxLine = 1023;
inline constexpr auto kRequestDeadline = std::chrono::seconds(10);

// The configuration directory joined with "up.sock".
std::string SocketPath(const std::string& configDir);

// What the server dispatches to; an absent callback makes its command
// unknown. Called from many connection tasks (all on one loop).
struct Handlers {
  std::function<asio::awaitable<base::Error>(std::string label)> Down;
  std::function<asio::awaitable<base::Result<std::shared_ptr<p2p::ByteStream>>>(
      base::Token, std::string network, std::string target, uint16_t port, std::vector<std::string> via)>
      Forward;
  std::function<asio::awaitable<base::Result<bool>>(base::Token, std::string network, std::string target,
                                                    std::vector<std::string> via)>
      Ping;
  std::function<asio::awaitable<base::Result<std::string>>(base::Token, std::string network, std::string target)>
      Resolve;
};

// Listens on the socket of configDir, refusing when another resident node
// answers there and replacing a stale socket file.
base::Result<std::unique_ptr<LocalListener>> Listen(const asio::any_io_executor& ex, const std::string& configDir);

// Serves each accepted connection on its own task until accepting fails.
asio::awaitable<void> ServeHandlers(LocalListener& listener, std::shared_ptr<const Handlers> handlers);

// A request line, understood without regard to which callbacks exist.
struct Request {
  enum class Kind { kUnknown, kDown, kForward, kPing, kResolve };
  Kind kind = Kind::kUnknown;
  std::string network;  // the label for down
  std::string target;
  std::string port_field;           // forward: as written
  std::optional<uint16_t> port;     // forward: when port_field is 0 to 65535
  std::vector<std::string> via;     // forward and ping
};
Request parseRequest(std::string_view line);

// One line, read a byte at a time so that nothing after it is consumed; at
// most kMaxLine bytes before the line feed.
asio::awaitable<base::Result<std::string>> readLine(p2p::ByteStream& s);

// The value of a reply line, or its error.
base::Result<std::string> parseReply(std::string_view line);

// Client side: each opens its own connection to the socket.
asio::awaitable<base::Result<bool>> SendPing(base::Token token, std::string configDir, std::string network,
                                             std::string target, std::vector<std::string> via);
asio::awaitable<base::Result<std::string>> SendResolve(base::Token token, std::string configDir, std::string network,
                                                       std::string target);
// On success the connection itself, with no deadline, is the stream to the
// member's port; the caller owns it.
asio::awaitable<base::Result<std::shared_ptr<LocalConn>>> SendForward(base::Token token, std::string configDir,
                                                                      std::string network, std::string target,
                                                                      uint16_t port, std::vector<std::string> via);
struct DownResult {
  bool reached = false;  // a resident node answered
  base::Error err;
};
asio::awaitable<DownResult> SendDown(base::Token token, std::string configDir, std::string label);

}  // namespace torv::control
