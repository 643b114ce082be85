#!/usr/bin/env bash
# Installs the js-libp2p interop peer's dependencies into tests/interop/node_modules.
# Idempotent: does nothing when node_modules is newer than package-lock.json.
# Writes nothing outside this directory (npm's cache goes to .npm-cache here).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

if ! command -v node >/dev/null 2>&1; then
  echo "tests/interop/setup.sh: node not found (Node.js >= 20 is required)" >&2
  exit 1
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "tests/interop/setup.sh: npm not found (it ships with Node.js >= 20)" >&2
  exit 1
fi
major="$(node -p 'process.versions.node.split(".")[0]')"
if [ "$major" -lt 20 ]; then
  echo "tests/interop/setup.sh: Node.js $(node -v) is too old, need >= 20" >&2
  exit 1
fi

stamp=node_modules/.package-lock.json
if [ -f "$stamp" ] && [ ! package-lock.json -nt "$stamp" ]; then
  exit 0
fi

echo "tests/interop/setup.sh: installing js-libp2p interop dependencies" >&2
export npm_config_cache="$here/.npm-cache"
export npm_config_update_notifier=false
npm ci --no-audit --no-fund --loglevel=error >&2
touch "$stamp"
