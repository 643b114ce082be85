#!/usr/bin/env bash
# Installs the pinned npm dependencies of one interop peer directory:
#   npm_ci.sh <directory> <what, for messages> [<lowest Node.js major version>]
# Idempotent: does nothing when node_modules is newer than package-lock.json.
# Writes nothing outside tests/interop (npm's cache goes to tests/interop/.npm-cache).
set -euo pipefail

dir="$1"
what="$2"
min_node="${3:-0}"
cache="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/.npm-cache"
cd "$dir"

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "$dir/setup.sh: node and npm not found" >&2
  exit 1
fi
major="$(node -p 'process.versions.node.split(".")[0]')"
if [ "$major" -lt "$min_node" ]; then
  echo "$dir/setup.sh: Node.js $(node -v) is too old, need >= $min_node" >&2
  exit 1
fi

stamp=node_modules/.package-lock.json
if [ -f "$stamp" ] && [ ! package-lock.json -nt "$stamp" ]; then
  exit 0
fi

echo "$dir/setup.sh: installing the $what" >&2
export npm_config_cache="$cache"
export npm_config_update_notifier=false
npm ci --no-audit --no-fund --loglevel=error >&2
touch "$stamp"
