#!/usr/bin/env bash
# Installs what is missing, builds the player and runs it on the head cart
# embedded in data.pod. Extra arguments are passed to the player, which runs
# in the folder this was started from, so a cart named by a relative path is
# found there.
set -euo pipefail
caller=$PWD
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh run
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DKUVO3_TESTS=OFF -DKUVO3_BENCH=OFF
cd "$caller"
exec "$root/build/bin/kuvo3_dyn" "$@"
