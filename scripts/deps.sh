#!/usr/bin/env bash
# Installs the Debian packages a command needs, all in one apt transaction,
# and returns only once apt has finished, so nothing installs while anything
# compiles:
#   scripts/deps.sh        everything the tests need, the 32-bit ARM (armhf)
#                          cross toolchain, libraries and qemu-user included
#   scripts/deps.sh run    what building and running the player needs
#   scripts/deps.sh armhf  the 32-bit ARM set, with what building the data
#                          archive generator for this machine needs
# Idempotent and quick when everything is present already. The armhf
# libraries must be the same versions as the amd64 ones, so on a machine
# whose packages are behind the registry apt brings those amd64 ones (and
# what they depend on, the C library among them) up to date here, before
# the first compile.
# While another apt or dpkg run holds one of apt's locks, each step waits
# for it, up to K3_APT_WAIT seconds (ten minutes unless set), then fails
# naming the lock; it fails at once on anything else, missing rights included.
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
  # The cross build makes its data archive with a generator built for this
  # machine, which needs the native tools and libraries.
  armhf) pkgs=("${run[@]}" "${armhf[@]}") ;;
  test) pkgs=("${run[@]}" "${test[@]}" "${armhf[@]}") ;;
  *) echo "usage: scripts/deps.sh [run|armhf]" >&2; exit 2 ;;
esac
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
wait_s=${K3_APT_WAIT:-600}
native=$(dpkg --print-architecture)

# apt-get with the given arguments, its output kept back unless it fails.
# apt fails at once on a lock another run holds (the lists lock of apt-get
# update, the archives lock, dpkg's locks) before it changes anything, so
# a run that failed on a lock is tried again every two seconds until the
# wait is used up. A lock is known by apt's message, so apt runs in the C
# locale whatever the user's language (LC_ALL=C also makes gettext ignore
# LANGUAGE, which is dropped all the same); env sets these, and the
# non-interactive front end, past sudo, which may not keep the exported
# one. "Unable to acquire the dpkg
# frontend lock (...), are you root?" is missing rights, not a lock: apt
# says it when it cannot open the lock file, and no wait mends that.
apt_get() {
  local start=$SECONDS err lock told=""
  while :; do
    if err=$($SUDO env -u LANGUAGE LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get "$@" 2>&1 >/dev/null); then
      return 0
    fi
    lock=$(sed -n -e 's/.*Could not get lock \([^ ]*[^ .]\).*/\1/p' \
                  -e 's/.*Unable to acquire the dpkg frontend lock (\([^)]*\)), is another process using it?.*/\1/p' \
               <<<"$err" | head -n1)
    if [ -z "$lock" ]; then
      printf '%s\n' "$err" >&2
      return 1
    fi
    if [ $((SECONDS - start)) -ge "$wait_s" ]; then
      printf '%s\n' "$err" >&2
      echo "scripts/deps.sh: another apt or dpkg run still holds $lock after ${wait_s}s; giving up" >&2
      return 1
    fi
    if [ "$told" != "$lock" ]; then
      echo "scripts/deps.sh: waiting for another apt or dpkg run to let go of $lock (up to ${wait_s}s)" >&2
      told=$lock
    fi
    sleep 2
  done
}
# Sourced, by the test of the wait, it stops here with apt_get defined.
[ "${BASH_SOURCE[0]}" = "$0" ] || return 0

fresh=0
if [ "$set_" != run ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $SUDO dpkg --add-architecture armhf
  fresh=1
fi
# A package counts only in the architecture asked for: a name alone is this
# machine's (or one for all architectures), name:armhf the 32-bit ARM one,
# so neither stands in for the other.
installed=" $(dpkg-query -W -f='${Package}:${Architecture}=${db:Status-Status} ' 2>/dev/null || true)"
missing=()
for p in "${pkgs[@]}"; do
  name=${p%%:*}
  arch=$native
  [ "$name" != "$p" ] && arch=${p#*:}
  case $installed in
    *" $name:$arch=installed "* | *" $name:all=installed "*) ;;
    *) missing+=("$p") ;;
  esac
done
if [ ${#missing[@]} -gt 0 ] || [ $fresh -eq 1 ]; then
  apt_get update -qq
  [ ${#missing[@]} -eq 0 ] || apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi
