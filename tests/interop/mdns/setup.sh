#!/usr/bin/env bash
# Installs the mDNS interop peer's dependencies (multicast-dns, dns-packet)
# into tests/interop/mdns/node_modules, exactly as package-lock.json pins them.
# Idempotent: does nothing when node_modules is newer than package-lock.json.
# Writes nothing outside this directory (npm's cache goes to .npm-cache here).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "tests/interop/mdns/setup.sh: node and npm not found" >&2
  exit 1
fi

stamp=node_modules/.package-lock.json
if [ -f "$stamp" ] && [ ! package-lock.json -nt "$stamp" ]; then
  exit 0
fi

echo "tests/interop/mdns/setup.sh: installing the mDNS interop peer's dependencies" >&2
export npm_config_cache="$here/.npm-cache"
export npm_config_update_notifier=false
npm ci --no-audit --no-fund --loglevel=error >&2
touch "$stamp"
