#!/usr/bin/env bash
# Installs the Debian packages a command needs, all in one apt transaction,
# and returns only once apt has finished, so nothing installs while anything
# compiles:
#   scripts/deps.sh        everything the tests need, the 32-bit ARM (armhf)
#                          cross toolchain, libraries and qemu-user included
#   scripts/deps.sh run    what building and running the player needs
#   scripts/deps.sh armhf  the 32-bit ARM set alone
# Idempotent and quick when everything is present already. The armhf
# libraries must be the same versions as the amd64 ones, so on a machine
# whose packages are behind the registry apt brings those amd64 ones (and
# what they depend on, the C library among them) up to date here, before
# the first compile.
set -euo pipefail
set_=${1:-test}
run=(build-essential cmake ninja-build pkg-config
     libsdl2-dev liblz4-dev libgif-dev liblodepng-dev)
test=(googletest libgtest-dev libgmock-dev libbenchmark-dev
      xvfb xauth libxtst6 lua5.2 giflib-tools python3 wget)
armhf=(crossbuild-essential-armhf qemu-user
       libsdl2-dev:armhf liblz4-dev:armhf libgif-dev:armhf liblodepng-dev:armhf
       libgtest-dev:armhf libgmock-dev:armhf)
case $set_ in
  run) pkgs=("${run[@]}") ;;
  armhf) pkgs=("${armhf[@]}") ;;
  test) pkgs=("${run[@]}" "${test[@]}" "${armhf[@]}") ;;
  *) echo "usage: scripts/deps.sh [run|armhf]" >&2; exit 2 ;;
esac
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# Another apt or dpkg run (an unattended upgrade, say) is waited for rather
# than failed on.
apt=(apt-get -o DPkg::Lock::Timeout=600)
fresh=0
if [ "$set_" != run ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $SUDO dpkg --add-architecture armhf
  fresh=1
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ $fresh -eq 1 ]; then
  $SUDO "${apt[@]}" update -qq >/dev/null
  $SUDO "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
