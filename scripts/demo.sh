#!/usr/bin/env bash
# A short tour of what torv does today, on this machine only: everything it
# writes goes to a temporary directory that is removed at the end.
set -euo pipefail

torv=${1:-build/release/src/cmd/torv/torv}
torv=$(cd "$(dirname "$torv")" && pwd)/$(basename "$torv")
work=$(mktemp -d "${TMPDIR:-/tmp}/torv-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_STATE_HOME="$work/home/.local/state"
mkdir -p "$HOME"

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
show() {
  local shown=("$@")
  [ "$1" = "$torv" ] && shown[0]=torv
  printf '$ %s\n' "${shown[*]}"
  "$@" || printf '(exit status %d)\n' "$?"
}

step "The commands"
show "$torv" help

step "A desktop creates a network called home"
desk="$work/desk"
printf '$ torv new home --config-dir %s\n' "$desk"
created=$("$torv" new home --config-dir "$desk")
printf '%s\n' "$created"
desk_peer=$(printf '%s\n' "$created" | sed -n 's/^  PeerID: *//p')
secret=$(printf '%s\n' "$created" | sed -n 's/^    \([a-z ]*\)$/\1/p')

step "A laptop joins it, the secret piped on standard input (never on the command line)"
laptop="$work/laptop"
printf '%s\n' "$secret" | show "$torv" join laptop --network home --config-dir "$laptop"

step "Any member can compute any other member's peer ID from the secret and its name"
derived=$(printf '%s\n' "$secret" | "$torv" join home --config-dir "$work/scratch" | sed -n 's/^  PeerID: *//p')
echo "desktop's own peer ID:            $desk_peer"
echo "derived elsewhere from its name:  $derived"
if [ "$desk_peer" = "$derived" ]; then echo "they agree"; else echo "they differ"; exit 1; fi

step "What the laptop stored (mode $(stat -c %a "$laptop/networks.json"))"
sed 's/"secret": ".*"/"secret": "<12 words>"/' "$laptop/networks.json"

step "Mistakes are caught before anything is written"
show "$torv" join laptop --network home --config-dir "$laptop" </dev/null
printf 'not the secret\n' | show "$torv" join phone --config-dir "$work/phone"
show "$torv" new "my laptop" --config-dir "$work/phone"
show "$torv" ping laptop

step "A switchboard on loopback: a blind relay with a persistent identity, stopped with Ctrl-C"
printf '$ torv switchboard --identity %s --listen /ip4/127.0.0.1/tcp/0\n' "$work/switchboard.key"
"$torv" switchboard --identity "$work/switchboard.key" --listen /ip4/127.0.0.1/tcp/0 &
sb=$!
sleep 1
kill -INT "$sb"
wait "$sb" || true

step "Done; the temporary directory is removed"
