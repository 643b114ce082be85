#!/usr/bin/env bash
# Installs the bittorrent-dht interop peer's dependencies into
# tests/interop/dht/node_modules. Idempotent: does nothing when node_modules is
# newer than package-lock.json. Writes nothing outside this directory.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "tests/interop/dht/setup.sh: node and npm not found (Node.js >= 20 is required)" >&2
  exit 1
fi
major="$(node -p 'process.versions.node.split(".")[0]')"
if [ "$major" -lt 20 ]; then
  echo "tests/interop/dht/setup.sh: Node.js $(node -v) is too old, need >= 20" >&2
  exit 1
fi

stamp=node_modules/.package-lock.json
if [ -f "$stamp" ] && [ ! package-lock.json -nt "$stamp" ]; then
  exit 0
fi

echo "tests/interop/dht/setup.sh: installing bittorrent-dht interop dependencies" >&2
export npm_config_cache="$here/.npm-cache"
export npm_config_update_notifier=false
npm ci --no-audit --no-fund --loglevel=error >&2
touch "$stamp"
