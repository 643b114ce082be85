#!/usr/bin/env bash
# Installs the bittorrent-dht interop peer's dependencies into tests/interop/dht/node_modules.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec "$here/../npm_ci.sh" "$here" "bittorrent-dht interop dependencies" 20
