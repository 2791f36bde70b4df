#!/usr/bin/env bash
# Installs every Debian package the build and the tests need; with the
# argument "run", only those that building and running the player need.
# Idempotent and quick when everything is present already.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config
      libsdl2-dev liblz4-dev libgif-dev liblodepng-dev)
if [ "${1:-}" != run ]; then
  pkgs+=(googletest libgtest-dev libgmock-dev libbenchmark-dev
         xvfb xauth libxtst6 lua5.2 giflib-tools python3 wget)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq >/dev/null
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
