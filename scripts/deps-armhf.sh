#!/usr/bin/env bash
# Installs Debian's cross toolchain for 32-bit ARM (armhf), the armhf
# development packages the programs and the test programs link, and
# qemu-user, which runs the test programs. Idempotent and quick when
# everything is present already. The armhf libraries must be the same
# versions as the amd64 ones, so apt may bring some amd64 ones up to date.
set -euo pipefail
pkgs=(crossbuild-essential-armhf qemu-user
      libsdl2-dev:armhf liblz4-dev:armhf libgif-dev:armhf liblodepng-dev:armhf
      libgtest-dev:armhf libgmock-dev:armhf)
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
fresh=0
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $SUDO dpkg --add-architecture armhf
  fresh=1
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ $fresh -eq 1 ]; then
  $SUDO apt-get update -qq >/dev/null
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
