/*
 * Maps the first argument to a handler through one static table that also supplies the usage lines
 * and each command's error prefix. Dispatch answers the help words itself, otherwise runs the
 * first matching entry on the remaining arguments, and prints a returned error after flushing
 * standard output.
 */
#include "cmd/torv/dispatch.h"

#include <iostream>

#include "base/quote.h"
#include "cmd/torv/handlers.h"

namespace torv::cmd {

const std::vector<Command>& Commands() {
  // Built once on first use; the string_view fields point at string literals, which live for the
  // whole program. "--version" shares runVersion but has no description, so it runs yet is not
  // listed.
  static const std::vector<Command> table = {
      {"new", runNew, "torv new:", "create a network and add this machine to it (prints the secret)"},
      {"join", runJoin, "torv join:", "join an existing network using its shared secret"},
      {"up", runUp, "torv up:", "bring this node online: reserve on switchboards and announce"},
      {"down", runDown, "torv down:", "stop the node: withdraw its record, drop reservations, close connections"},
      {"status", runStatus, "torv status:", "resolve a node by name (or list referenced ones) as available/unavailable"},
      {"ping", runPing, "torv ping:", "reach a node by name and confirm it is up and authorized"},
      {"ssh", runSSH, "torv ssh:", "ssh into a node over the torv connection"},
      {"pipe", runPipe, "torv pipe:", "bridge a node's localhost port to stdio (ssh ProxyCommand transport)"},
      {"port", runPort, "torv port:", "forward a local TCP port to a node's localhost port"},
      {"vnc", runVNC, "torv vnc:", "forward a node's VNC port and launch the local viewer"},
      {"switchboard", runSwitchboard, "torv switchboard:",
       "run a blind switchboard: it introduces two machines and never carries their data"},
      {"doctor", runDoctor, "torv doctor:", "check whether this machine's network can reach torv peers"},
      {"version", runVersion, "torv version:", "print the version, commit, and build info (--check for updates)"},
      {"--version", runVersion, "torv version:", ""},
      {"update", runUpdate, "torv update:", "replace this binary with the latest published release"},
  };
  return table;
}

std::string UsageText() {
  std::string out =
      "torv - peer-to-peer tunnel for reaching your own machines\n"
      "\n"
      "usage: torv <command> [args]\n"
      "\n"
      "commands:\n";
  for (const Command& c : Commands()) {
    if (c.description.empty()) continue;
    out += "  ";
    out += c.word;
    // Pads the word to a column of 8: "new" gets 5 spaces, "version" 1, while words of 8
    // characters or more, such as "switchboard", get 2.
    out += std::string(c.word.size() < 8 ? 8 - c.word.size() : 2, ' ');
    out += c.description;
    out += '\n';
  }
  out += "\nrun \"torv <command> -h\" for command-specific flags.\n";
  return out;
}

int Dispatch(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::cerr << UsageText() << std::flush;
    return 2;
  }
  const std::string& word = args[0];
  // The help words are checked before the table, so they print to standard output and exit 0
  // without being commands.
  if (word == "help" || word == "-h" || word == "--help") {
    std::cout << UsageText() << std::flush;
    return 0;
  }
  for (const Command& c : Commands()) {
    if (c.word != word) continue;
    const base::Error err = c.handler(std::vector<std::string>(args.begin() + 1, args.end()));
    // Flushing standard output first keeps the command's own output ahead of the error line when
    // both go to one terminal.
    std::cout << std::flush;
    if (!err) return 0;
    // E.g. "torv new: expected a <name>".
    std::cerr << c.prefix << ' ' << err.Message() << '\n' << std::flush;
    return 1;
  }
  std::cerr << "torv: unknown command " << base::Quote(word) << "\n\n" << UsageText() << std::flush;
  return 2;
}

}  // namespace torv::cmd
