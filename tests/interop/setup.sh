#!/usr/bin/env bash
# Installs the js-libp2p interop peer's dependencies into tests/interop/node_modules.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec "$here/npm_ci.sh" "$here" "js-libp2p interop dependencies" 20
