#!/usr/bin/env bash
# Installs the mDNS interop peer's dependencies (multicast-dns, dns-packet) into
# tests/interop/mdns/node_modules.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec "$here/../npm_ci.sh" "$here" "mDNS interop peer's dependencies"
