#!/usr/bin/env bash
# Installs the Debian packages that building and testing torv need.
# Idempotent, and quick when everything is already there.
set -euo pipefail

packages=(
  # toolchain
  g++ clang make cmake ninja-build pkg-config git
  # libraries
  libasio-dev libfmt-dev nlohmann-json3-dev libssl-dev libprotobuf-dev protobuf-compiler libldns-dev
  libtorrent-rasterbar-dev
  # tests
  googletest libgtest-dev libgmock-dev iproute2 nftables
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
