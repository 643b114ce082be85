// `torv switchboard`: run a blind relay until interrupted.
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <csignal>
#include <iostream>

#include "cmd/torv/args.h"
#include "cmd/torv/handlers.h"
#include "identity/identity.h"
#include "switchboard/switchboard.h"

namespace torv::cmd {

base::Error runSwitchboard(std::vector<std::string> args) {
  FlagSet fs("switchboard");
  std::string identity;
  stringSlice listen;
  fs.String(&identity, "identity", switchboard::defaultIdentityPath(),
            "path to the switchboard's persistent ed25519 key (created if absent)");
  fs.List(&listen, "listen", "multiaddr to listen on (repeatable; defaults to TCP+QUIC on all interfaces)");
  // Positional arguments are parsed but not used; only a parse error stops the command.
  if (auto positional = parseFlagsAndArgs(fs, std::move(args)); !positional.ok()) return positional.error();

  // key->created records whether the key was made or loaded, and the printed summary shows which.
  auto key = torv::identity::LoadOrCreate(identity);
  if (!key.ok()) return key.error();
  asio::io_context io;
  // Catch the signals before anyone can know to send them.
  asio::signal_set signals(io, SIGINT, SIGTERM);
  auto sb = switchboard::New(io.get_executor(), key->key, listen.values);
  if (!sb.ok()) return sb.error();
  // If the full addresses can't be built, the switchboard that was already created is closed
  // before the error is returned.
  auto addrs = switchboard::FullAddrs(*sb->host);
  if (!addrs.ok()) {
    (void)sb->Close();
    return addrs.error();
  }
  std::cout << "torv switchboard (blind signaling, no network secret)\n"
            << "  PeerID:   " << sb->host->ID().ToString() << "\n"
            << "  identity: " << identity << " (" << (key->created ? "created" : "loaded") << ")\n"
            << "  listening (give these to your nodes as their switchboards):\n";
  for (const std::string& a : *addrs) std::cout << "    " << a << "\n";
  std::cout << std::flush;

  // The handler runs once. An error code means the wait was canceled, and the handler returns
  // without acting. On a signal it closes the switchboard and stops io, which makes io.run return
  // and the command succeed.
  signals.async_wait([&](const std::error_code& ec, int) {
    if (ec) return;
    std::cout << "\ntorv switchboard: shutting down" << std::endl;
    signals.cancel();
    (void)sb->Close();
    io.stop();
  });
  // Blocks until the signal handler calls io.stop().
  io.run();
  return {};
}

}  // namespace torv::cmd
