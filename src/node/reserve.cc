/*
 * Reserves relay slots on a list of switchboards, one at a time. Each string is parsed into peer
 * info, connected to, and asked for a reservation. Connect and reservation failures are reported
 * through Warn and skipped, while a parse failure ends the call. The second overload only supplies
 * a Warn that writes to standard error.
 */
#include "node/reserve.h"

#include <unistd.h>

#include "base/fs.h"
#include "base/quote.h"

namespace torv::node {

asio::awaitable<base::Result<std::vector<std::string>>> reserveOn(base::Token token, p2p::Host& host,
                                                                  p2p::relay::Client& relays,
                                                                  std::vector<std::string> switchboards, Warn warn) {
  std::vector<std::string> reserved;
  for (const std::string& text : switchboards) {
    auto addr = p2p::Multiaddr::Parse(text);
    // A failure from either parsing step lands in info, so both are reported under the same "parse
    // switchboard" message.
    base::Result<p2p::AddrInfo> info = addr.ok() ? p2p::AddrInfoFromMultiaddr(*addr) : addr.error();
    if (!info.ok()) co_return base::Error::Wrap("parse switchboard " + base::Quote(text), info.error());
    // One token bounds every connect and reservation, so a timeout is shared across the whole
    // list.
    if (base::Error err = co_await host.Connect(token, *info)) {
      warn("torv: switchboard " + base::Quote(text) + " unreachable, skipping: " + err.Message() + "\n");
      continue;
    }
    auto reservation = co_await relays.Reserve(token, *info);
    if (!reservation.ok()) {
      warn("torv: switchboard " + base::Quote(text) + " refused the reservation, skipping: " +
           reservation.error().Message() + "\n");
      continue;
    }
    reserved.push_back(text);
  }
  // An empty input list also ends here, because nothing was reserved.
  if (reserved.empty()) co_return base::Error::New("no switchboard reservations succeeded");
  co_return reserved;
}

asio::awaitable<base::Result<std::vector<std::string>>> reserveOn(base::Token token, p2p::Host& host,
                                                                  p2p::relay::Client& relays,
                                                                  std::vector<std::string> switchboards) {
  // Write errors on standard error are ignored.
  const Warn to_stderr = [](const std::string& line) { (void)base::WriteAll(STDERR_FILENO, line); };
  co_return co_await reserveOn(std::move(token), host, relays, std::move(switchboards), to_stderr);
}

}  // namespace torv::node
